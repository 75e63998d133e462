/*
 * Stamps the removal header with the system clock and adds it to the response.
 */
#include "lib/utils/clear_cookie.hpp"

#include "lib/utils/pass_cookie.hpp"

namespace quorvin::utils {

void ClearCookie(net::ResponseWriter& w) {
  w.header().add("Set-Cookie", ClearCookieHeader(std::chrono::system_clock::now()));
}

}  // namespace quorvin::utils
