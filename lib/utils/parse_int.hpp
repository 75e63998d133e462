#pragma once
// Integer parsing with the syntax of integer literals: an optional sign, then digits of the
// given base; with base 0 the base comes from the prefix ("0x", "0o", "0b", a leading "0" for
// octal, otherwise decimal) and underscores may separate digits.
#include <cstdint>
#include <string_view>

namespace quorvin::utils {

enum class NumError { None, Syntax, Range };

struct ParsedInt {
  std::int64_t value;  // 0 on a syntax error; the nearest 64-bit limit on a range error
  NumError error;
};

// `base` is 0 or 2 to 36.
ParsedInt ParseInt(std::string_view text, int base);

// "invalid syntax" or "value out of range".
std::string_view NumErrorText(NumError error);

}  // namespace quorvin::utils
