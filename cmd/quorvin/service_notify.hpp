#pragma once
#include <string_view>

namespace quorvin {

// Tells the service manager the process's state ("READY=1", "STOPPING=1") with one datagram
// to the socket named by $NOTIFY_SOCKET, the protocol of sd_notify(3); does nothing when the
// variable is unset. Failures are ignored: the manager's own time-outs then take over.
void NotifyServiceManager(std::string_view state);

}  // namespace quorvin
