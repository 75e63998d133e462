#pragma once
#include <string_view>

#include "lib/errors/errors.hpp"

namespace quorvin {

// Fetches the metrics page of the instance on this host at ListenURL(metricsBind), within 5
// seconds; no error when it answers 200 with this gate's metrics (another program answering on
// the port is not healthy).
Error doHealthCheck(std::string_view metricsBind);

}  // namespace quorvin
