#pragma once
#include <string>
#include <string_view>

#include "lib/errors/errors.hpp"

namespace quorvin {

// The URL of the metrics page of the instance on this host whose metrics listener is at
// `metricsBind`: "127.0.0.1:9095" is asked at that address, ":9090" (any interface) at
// localhost, an empty address at port 80 of localhost.
std::string metricsURL(std::string_view metricsBind);

// Fetches the metrics page of the instance on this host, within 5 seconds; no error when it
// answers 200 with this gate's metrics (another program answering on the port is not healthy).
Error doHealthCheck(std::string_view metricsBind);

}  // namespace quorvin
