#pragma once
// One client connection: reads requests one after another (pipelined ones in order), runs the
// handler for each and keeps the connection open while both sides allow it.
#include "lib/net/socket.hpp"

namespace quorvin::net {

Task<void> serve_connection(Socket socket, const Handler& handler);

}  // namespace quorvin::net
