#pragma once
// A minimal HTTP client: one GET, redirects followed, within a time limit.
#include <chrono>
#include <string>
#include <string_view>

#include "lib/errors/errors.hpp"

namespace quorvin::net {

struct HttpAnswer {
  int status = 0;
  std::string body;  // up to the limit the caller gave
};

// The final answer to a GET of `url` (up to 10 redirects followed), its body read up to
// `body_limit` bytes. Errors read like `Get "http://localhost:9090/metrics": dial tcp
// 127.0.0.1:9090: connect: connection refused`, or end in "timed out after 5000ms" when the
// whole exchange took longer than `timeout`.
Result<HttpAnswer> HttpGet(std::string_view url, std::chrono::milliseconds timeout,
                           std::size_t body_limit);

}  // namespace quorvin::net
