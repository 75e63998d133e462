#pragma once
#include <chrono>

#include "lib/net/listener.hpp"

namespace quorvin {

// Blocks SIGTERM and SIGINT in the calling thread and every thread started after, so that only
// the thread of StopOnSignals takes them (this also holds as PID 1 of a container, where a
// signal without a handler would be ignored). Called before the process starts a thread.
void BlockStopSignals();

// Starts the thread that waits for SIGTERM or SIGINT. The first stops accepting on `listener`
// and lets the requests in flight finish, for up to `limit`, then ends the process with status
// 0; a second signal ends it at once with status 1.
void StopOnSignals(net::Listener& listener, std::chrono::seconds limit);

}  // namespace quorvin
