#pragma once
// The pass cookie that carries a pass token, and the header that removes it again.
#include <chrono>
#include <string>
#include <string_view>

#include "lib/net/http.hpp"

namespace quorvin::utils {

inline constexpr std::string_view kPassCookieName = "vantral-x-cmd-quorvin-auth";

// "<name>=<token>; Path=/; Expires=<now + 7 days>; SameSite=Lax"
std::string PassCookieHeader(std::string_view token, std::chrono::system_clock::time_point now);
// "<name>=; Path=/; Expires=<now - 1 hour>; Max-Age=0; SameSite=Lax"
std::string ClearCookieHeader(std::chrono::system_clock::time_point now);

// Adds the pass cookie to the response, expiring a week from now.
void SetPassCookie(net::ResponseWriter& w, std::string_view token);

}  // namespace quorvin::utils
