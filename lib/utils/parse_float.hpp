#pragma once
// Floating-point parsing with the syntax of float literals: an optional sign, then decimal
// digits with an optional fraction and exponent, a hexadecimal mantissa with a "p" exponent, or
// the names "inf", "infinity" and "nan" in any case. Nothing else, no surrounding blanks.
#include <string_view>

#include "lib/errors/errors.hpp"

namespace quorvin::utils {

// The nearest double. A value too large for a double is an error ("value out of range"), as is
// malformed text ("invalid syntax"); both errors quote the text.
Result<double> ParseFloat(std::string_view text);

}  // namespace quorvin::utils
