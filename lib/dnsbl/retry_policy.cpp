/*
 * Turns resolver configuration text into one timeout and one attempt count. The file's "options"
 * lines are applied first, then the environment's words, all onto the same two integers that start
 * from the struct's defaults, so a later word overwrites an earlier one. The upper limits are
 * applied as each word is read, the lower limit once at the end.
 */
#include "lib/dnsbl/retry_policy.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace quorvin::dnsbl {
namespace {

constexpr int kMaxTimeout = 30;  // the C library's RES_MAXRETRANS
constexpr int kMaxAttempts = 5;  // RES_MAXRETRY

// The leading decimal number of the text, as atoi reads it; 0 when there is none.
int leadingNumber(std::string_view text) { return std::atoi(std::string(text).c_str()); }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

void applyWords(std::string_view words, int& timeout, int& attempts) {
  static constexpr std::string_view kTimeout = "timeout:", kAttempts = "attempts:";
  while (!words.empty()) {
    // Blanks before a word are dropped first. When only blanks remain, this empties the view, the
    // word comes out empty and the loop ends.
    const std::size_t start = std::find_if_not(words.begin(), words.end(), isBlank) - words.begin();
    words.remove_prefix(start);
    const std::size_t end = std::find_if(words.begin(), words.end(), isBlank) - words.begin();
    const std::string_view word = words.substr(0, end);
    words.remove_prefix(end);
    if (word.starts_with(kTimeout)) {
      // Only the upper limit is applied here: "timeout:90" gives 30, while "timeout:" or
      // "timeout:x" gives 0, which the caller raises to 1.
      timeout = std::min(leadingNumber(word.substr(kTimeout.size())), kMaxTimeout);
    } else if (word.starts_with(kAttempts)) {
      attempts = std::min(leadingNumber(word.substr(kAttempts.size())), kMaxAttempts);
    }
  }
}

}  // namespace

RetryPolicy ParseRetryPolicy(std::string_view resolvConf, std::string_view resOptions) {
  static constexpr std::string_view kOptions = "options";
  RetryPolicy defaults;
  int timeout = static_cast<int>(defaults.timeout.count()), attempts = defaults.attempts;
  while (!resolvConf.empty()) {
    const std::size_t eol = resolvConf.find('\n');
    const std::string_view line = resolvConf.substr(0, eol);
    // A last line without a line feed is still read; the view is then emptied so that the loop
    // ends.
    resolvConf.remove_prefix(eol == std::string_view::npos ? resolvConf.size() : eol + 1);
    // The keyword must start the line and be followed by a blank, so "optionsx timeout:3" and an
    // indented line are ignored.
    if (line.starts_with(kOptions) && line.size() > kOptions.size() &&
        isBlank(line[kOptions.size()])) {
      applyWords(line.substr(kOptions.size()), timeout, attempts);
    }
  }
  applyWords(resOptions, timeout, attempts);
  return {std::chrono::seconds(std::max(timeout, 1)), std::max(attempts, 1)};
}

RetryPolicy SystemRetryPolicy() {
  std::ifstream file("/etc/resolv.conf");
  std::ostringstream text;
  // A file that can't be opened adds no text, which leaves the defaults of 5 s and 2 attempts
  // unless RES_OPTIONS changes them.
  text << file.rdbuf();
  const char* env = std::getenv("RES_OPTIONS");
  return ParseRetryPolicy(text.str(), env ? env : "");
}

}  // namespace quorvin::dnsbl
