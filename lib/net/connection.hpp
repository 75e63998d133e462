#pragma once
// One client connection: reads requests one after another (pipelined ones in order), runs the
// handler for each and keeps the connection open while both sides allow it.
#include <atomic>
#include <optional>

#include "lib/net/socket.hpp"

namespace quorvin::net {

// Shared by the connections of one I/O thread and their listener, for a clean stop.
struct ConnectionGauge {
  // Requests read and not yet answered in full; written only by the I/O thread.
  std::atomic<std::size_t> answering{0};
  // Once set, each answer closes its connection.
  const std::atomic<bool>* draining = nullptr;
};

// Serves `socket` until the connection ends (nullopt), or until it has waited a while for its
// client's next request: then it hands the socket back, so that a quiet connection holds no
// frames or buffers, and is served afresh once the client sends again.
Task<std::optional<Socket>> serve_connection(Socket socket, const Handler& handler,
                                             ConnectionGauge& gauge);

}  // namespace quorvin::net
