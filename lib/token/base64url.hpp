#pragma once
// base64url without padding (RFC 4648 section 5), the encoding of every token segment.
#include <optional>
#include <string>
#include <string_view>

namespace quorvin::token {

std::string Base64URLEncode(std::string_view bytes);
// Rejects padding, characters outside the alphabet and non-canonical trailing bits.
std::optional<std::string> Base64URLDecode(std::string_view text);

}  // namespace quorvin::token
