#pragma once
// Reading the request-target of a request line into the fields of `Request`.
#include <string_view>

#include "lib/net/http.hpp"

namespace quorvin::net {

// Fills path, raw_path, raw_query (and host for an absolute-form target). False when the target
// is malformed (bad percent-escape, not a path or absolute URI).
bool parse_request_target(std::string_view target, Request& r);

}  // namespace quorvin::net
