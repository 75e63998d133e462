/*
 * Sends each line to one replaceable destination, which starts as a timestamped write to standard
 * error.
 */
#include "lib/log/text_log.hpp"

#include <unistd.h>

#include <ctime>
#include <string>

namespace quorvin::textlog {
namespace {

void plain(std::string_view line) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  // A four-digit year gives 20 characters plus the NUL, which fits the 32 bytes.
  std::size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string out(stamp, n);
  out.append(line);
  if (out.empty() || out.back() != '\n') out += '\n';
  [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, out.data(), out.size());
}

std::function<void(std::string_view)>& sink() {
  // Created on first use, so a line printed during another file's static initialisation still
  // finds a destination.
  static std::function<void(std::string_view)> current = plain;
  return current;
}

}  // namespace

void print(std::string_view line) { sink()(line); }

void redirect(std::function<void(std::string_view)> to) { sink() = std::move(to); }

}  // namespace quorvin::textlog
