#pragma once
// The pass cookie that carries a pass token, and the header that removes it again.
#include <chrono>
#include <string>
#include <string_view>

#include "lib/net/http.hpp"

namespace quorvin::utils {

inline constexpr std::string_view kPassCookieName = "vantral-x-cmd-quorvin-auth";

// "<name>=<token>; Path=/; Expires=<now + 7 days>; HttpOnly[; Secure]; SameSite=Lax". The page's
// script never reads the cookie, so HttpOnly keeps it from any script; Secure keeps a cookie
// earned over https from travelling over plain http.
std::string PassCookieHeader(std::string_view token, std::chrono::system_clock::time_point now,
                             bool secure);
// "<name>=; Path=/; Expires=<now - 1 hour>; Max-Age=0; HttpOnly; SameSite=Lax"
std::string ClearCookieHeader(std::chrono::system_clock::time_point now);

// Whether the client reached the front proxy over https: the first X-Forwarded-Proto value
// (a list when several proxies appended theirs) is "https". The gate itself speaks plain HTTP.
bool ArrivedOverHTTPS(const net::Request& r);

// Adds the pass cookie to the answer to `r`, expiring a week from now; Secure when `r` arrived
// over https.
void SetPassCookie(net::ResponseWriter& w, std::string_view token, const net::Request& r);

}  // namespace quorvin::utils
