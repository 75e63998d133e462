#pragma once
#include <string>
#include <string_view>

namespace quorvin {

// The http URL at which this host reaches a listener on `address` ("host:port"): ":8923" and
// "0.0.0.0:8923" (every interface) give "http://localhost:8923", "127.0.0.1:9095" gives
// "http://127.0.0.1:9095", an empty address port 80 of localhost.
std::string ListenURL(std::string_view address);

}  // namespace quorvin
