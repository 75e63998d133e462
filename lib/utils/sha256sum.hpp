#pragma once
#include <string>
#include <string_view>

#include "lib/errors/errors.hpp"

namespace quorvin::utils {

// The SHA-256 digest of the text's bytes as 64 lowercase hexadecimal digits. The error is set
// only when the digest engine itself fails, which does not happen for text in memory; callers
// still handle it.
Result<std::string> SHA256sum(std::string_view text);

}  // namespace quorvin::utils
