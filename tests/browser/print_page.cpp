// Prints a rendered page for the browser tests' server:
//   print_page challenge VERSION CSS_URL
//   print_page error VERSION CSS_URL MESSAGE
#include <iostream>
#include <string_view>

#include "web/page_markup.hpp"

int main(int argc, char** argv) {
  using namespace quorvin::web;
  const std::string_view kind = argc > 1 ? argv[1] : "";
  if (kind == "challenge" && argc == 4) {
    std::cout << RenderChallengePage(argv[2], argv[3]);
  } else if (kind == "error" && argc == 5) {
    std::cout << RenderErrorPage(argv[2], argv[3], argv[4]);
  } else {
    std::cerr << "usage: print_page challenge VERSION CSS_URL | error VERSION CSS_URL MESSAGE\n";
    return 2;
  }
}
