#pragma once
// Forward auth: a front proxy asks whether a request may pass and describes it in headers of
// its own check request. This rebuilds that original request, so that every later phase reads
// it as it would read a request that came in directly.
#include "lib/errors/errors.hpp"
#include "lib/net/http.hpp"

namespace quorvin::gate {

// The original request, from the check request's headers:
// - the target from X-Forwarded-Uri, else X-Original-URI: a path with an optional query, or
//   an absolute URI; the path is decoded and cleaned as routes see it, so that the policy is
//   matched against the path the front proxy will hand on;
// - the method from X-Forwarded-Method, else the check request's own (nginx keeps it);
// - the host from X-Forwarded-Host, else the absolute URI's authority, else Host;
// - the check request's User-Agent, Accept-Language, Cookie, Priority, X-Forwarded-For and
//   X-Real-Ip fields, the ones the gate reads, with X-Real-Ip set to the client address when
//   the check request carries none: the last X-Forwarded-For entry.
// An error, whose text says what the front proxy must send, when no target is given or it is
// neither form.
Result<net::Request> OriginalRequest(const net::Request& check);

}  // namespace quorvin::gate
