#pragma once
#include <string>

namespace quorvin {

// Opens the metrics listener on `metricsBind` and serves the process-wide default route table,
// with "/metrics" on it, on a thread of its own until the listener fails. Either failure ends
// the process; when this returns, the listener accepts connections.
void startMetricsServer(const std::string& metricsBind);

}  // namespace quorvin
