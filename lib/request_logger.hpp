#pragma once
// The per-request logger: the default logger with the request's identifying headers, each the
// header's first value or the empty text. The headers are read when a record is written, so
// the logger must not outlive the request.
#include "internal/slog/logger.hpp"
#include "lib/net/http.hpp"
#include "lib/policy/check_result.hpp"

namespace quorvin {

// "user_agent", "accept_language", "priority", "x-forwarded-for", "x-real-ip", then "request":
// {"method", "host", "path"}.
slog::Logger RequestLogger(const net::Request& r);
// The same with "check_result" (a group of "name" and "rule") in front; `result` must outlive
// the logger too.
slog::Logger RequestLogger(const net::Request& r, const policy::CheckResult& result);

}  // namespace quorvin
