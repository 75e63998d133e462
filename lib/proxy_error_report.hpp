#pragma once
// How the gate reports a failure of its target.
#include "lib/net/reverse_proxy.hpp"

namespace quorvin {

// An ERROR record "http: proxy error: <message>" with the request's attributes (its method,
// host and path among them), the cause and whether a 502 went out; counted by cause.
void ReportProxyError(const net::Request& r, const net::ProxyError& error);

}  // namespace quorvin
