/*
 * Reads the magnitude as an unsigned 64-bit number and applies the sign afterwards, so both ends
 * of the signed range are tested against one cutoff. ParseInt strips the sign, and parseUint
 * resolves the prefix and accumulates the digits. underscoresOk runs only when an underscore was
 * met.
 */
#include "lib/utils/parse_int.hpp"

#include <limits>

namespace quorvin::utils {
namespace {

struct ParsedUint {
  std::uint64_t value;
  NumError error;
};

// Setting bit 0x20 maps A-Z onto a-z but alters some other characters too, so compare the result
// with letters only.
char lower(char c) { return static_cast<char>(c | 0x20); }

bool isDigit(char c, bool hex) {
  return (c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f');
}

// Underscores must stand between digits, or between a base prefix and a digit.
bool underscoresOk(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  bool hex = false;
  std::size_t i = 0;
  if (s.size() >= 2 && s[0] == '0' &&
      (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    // The prefix counts as a digit: "0x_1" passes, while "_1", "1__2" and "1_" fail.
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if (isDigit(s[i], hex)) {
      saw = '0';
    } else if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

ParsedUint parseUint(std::string_view s, int base) {
  if (s.empty()) return {0, NumError::Syntax};
  const std::string_view whole = s;
  const bool prefixed = base == 0;
  if (prefixed) {
    base = 10;
    if (s[0] == '0') {
      base = 8;
      std::size_t skip = 1;
      // A bare "0x" is too short for a prefix, stays octal and fails at the "x". A lone "0" loses
      // its only character, and the loop then leaves n at 0.
      if (s.size() >= 3) {
        char c = lower(s[1]);
        if (c == 'b') base = 2, skip = 2;
        if (c == 'o') base = 8, skip = 2;
        if (c == 'x') base = 16, skip = 2;
      }
      s.remove_prefix(skip);
    }
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  bool underscores = false;
  std::uint64_t n = 0;
  for (char c : s) {
    int digit;
    if (c == '_' && prefixed) {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      digit = lower(c) - 'a' + 10;
    } else {
      return {0, NumError::Syntax};
    }
    if (digit >= base) return {0, NumError::Syntax};
    // Tests n * base + digit against the maximum without overflowing. In base 10, n may reach
    // 1844674407370955161 before a digit 5, but one less before a 6.
    if (n > (kMax - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(base)) {
      return {kMax, NumError::Range};
    }
    n = n * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
  }
  // `whole` still has the prefix, which underscoresOk needs to see.
  if (underscores && !underscoresOk(whole)) return {0, NumError::Syntax};
  return {n, NumError::None};
}

}  // namespace

ParsedInt ParseInt(std::string_view text, int base) {
  constexpr std::uint64_t kCutoff = std::uint64_t{1} << 63;
  if (text.empty()) return {0, NumError::Syntax};
  bool negative = text[0] == '-';
  if (text[0] == '+' || text[0] == '-') text.remove_prefix(1);
  ParsedUint u = parseUint(text, base);
  if (u.error == NumError::Syntax) return {0, NumError::Syntax};
  // A positive value must stay below 2^63, while a negative one may equal it:
  // "-9223372036854775808" is accepted, the same digits without the sign are a range error.
  if (!negative && (u.error == NumError::Range || u.value >= kCutoff)) {
    return {std::numeric_limits<std::int64_t>::max(), NumError::Range};
  }
  if (negative && (u.error == NumError::Range || u.value > kCutoff)) {
    return {std::numeric_limits<std::int64_t>::min(), NumError::Range};
  }
  // Two's complement negation in unsigned arithmetic keeps -2^63 in range.
  std::uint64_t bits = negative ? ~u.value + 1 : u.value;
  return {static_cast<std::int64_t>(bits), NumError::None};
}

// Call it for failures only: None also yields "invalid syntax".
std::string_view NumErrorText(NumError error) {
  return error == NumError::Range ? "value out of range" : "invalid syntax";
}

}  // namespace quorvin::utils
