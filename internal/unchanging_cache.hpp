#pragma once
// One-year browser and shared caching for files that change only with the release.
#include <string_view>

#include "lib/net/http.hpp"

namespace quorvin::internal {

// For the development version "devel" returns `h` itself; for any other version a handler that
// sets "Cache-Control: public, max-age=31536000" and then calls `h`. Decided once, here.
net::Handler UnchangingCache(net::Handler h, std::string_view version);

}  // namespace quorvin::internal
