#pragma once
#include "lib/net/http.hpp"

namespace quorvin::utils {

// Adds the header that makes the browser drop the pass cookie, whatever the request carried.
void ClearCookie(net::ResponseWriter& w);

}  // namespace quorvin::utils
