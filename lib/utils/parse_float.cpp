/*
 * Checks the text against its own grammar before strtod sees it, because strtod alone would also
 * take leading blanks and ignore trailing text. ParseFloat strips the sign, settles infinity and
 * NaN by name, lets wellFormed judge the rest and only then converts.
 */
#include "lib/utils/parse_float.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "lib/utils/quote.hpp"

namespace quorvin::utils {
namespace {

bool isDigit(char c, bool hex) {
  return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

// Lowers only `a`, so `b` must be given in lower case.
bool equalsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

// True when `s` (sign removed) is a decimal or hexadecimal float literal.
bool wellFormed(std::string_view s) {
  const bool hex = s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  std::size_t i = hex ? 2 : 0;
  std::size_t digits = 0;
  for (; i < s.size() && isDigit(s[i], hex); ++i) ++digits;
  if (i < s.size() && s[i] == '.') {
    for (++i; i < s.size() && isDigit(s[i], hex); ++i) ++digits;
  }
  // Digits on both sides of the point count together: "5." and ".5" pass, "." does not.
  if (digits == 0) return false;
  const char exponent = hex ? 'p' : 'e';
  if (i < s.size() && std::tolower(static_cast<unsigned char>(s[i])) == exponent) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t expDigits = 0;
    for (; i < s.size() && isDigit(s[i], false); ++i) ++expDigits;
    if (expDigits == 0) return false;
  } else if (hex) {
    return false;  // a hexadecimal mantissa needs its exponent
  }
  return i == s.size();
}

Error failure(std::string_view text, std::string_view reason) {
  return Error::New("parsing " + Quote(text) + ": " + std::string(reason));
}

}  // namespace

Result<double> ParseFloat(std::string_view text) {
  std::string_view body = text;
  double sign = 1;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    sign = body[0] == '-' ? -1 : 1;
    body.remove_prefix(1);
  }
  if (equalsFold(body, "inf") || equalsFold(body, "infinity")) return sign * HUGE_VAL;
  if (equalsFold(body, "nan")) return std::nan("");
  if (!wellFormed(body)) return failure(text, "invalid syntax");

  // strtod needs a terminated string, which a view does not promise.
  const std::string copy(body);
  errno = 0;
  const double value = std::strtod(copy.c_str(), nullptr);
  // ERANGE can also mean underflow, so only an infinite result is an error: "1e999" fails, while
  // "1e-400" passes as a value near or equal to zero.
  if (errno == ERANGE && std::isinf(value)) return failure(text, "value out of range");
  return sign * value;
}

}  // namespace quorvin::utils
