#pragma once
// Reading cookies from request headers.
#include <optional>
#include <string>
#include <string_view>

#include "lib/net/http.hpp"

namespace quorvin::net {

// The value of the first cookie called `name` across all Cookie headers whose value is
// well-formed: one pair of surrounding double quotes is removed, and a value holding a byte
// outside 0x20-0x7E or one of `"`, `;`, `\` is skipped. Names are compared exactly. The value
// is a view into `h`.
std::optional<std::string_view> FindCookie(const Headers& h, std::string_view name);

}  // namespace quorvin::net
