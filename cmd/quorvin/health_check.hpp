#pragma once
#include <string_view>

#include "lib/errors/errors.hpp"

namespace quorvin {

// Fetches the metrics page of the instance on this host; no error when it answers 200.
Error doHealthCheck(std::string_view metricsBind);

}  // namespace quorvin
