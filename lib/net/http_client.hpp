#pragma once
// A minimal HTTP client: one GET, redirects followed, no time-out.
#include <string_view>

#include "lib/errors/errors.hpp"

namespace quorvin::net {

// The final status of a GET to `url` (up to 10 redirects followed; the body is not read).
// Errors read like `Get "http://localhost:9090/metrics": dial tcp 127.0.0.1:9090: connect:
// connection refused`.
Result<int> HttpGetStatus(std::string_view url);

}  // namespace quorvin::net
