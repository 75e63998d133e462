#include "cmd/quorvin/fatal.hpp"

#include <cstdio>
#include <cstdlib>

#include "lib/log/text_log.hpp"

namespace quorvin {

void Fatal(std::string_view message) {
  textlog::print(message);
  std::fflush(stdout);
  // Other threads may still be serving: end at once, without running destructors under them.
  std::_Exit(1);
}

}  // namespace quorvin
