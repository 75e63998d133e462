#pragma once
#include <string>

namespace quorvin {

// Serves the process-wide default route table, with "/metrics" on it, on `metricsBind` until
// the listener fails, which ends the process.
[[noreturn]] void metricsServer(const std::string& metricsBind);

}  // namespace quorvin
