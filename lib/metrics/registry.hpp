#pragma once
#include <prometheus/registry.h>

namespace quorvin::metrics {

// The process-wide registry that the metrics endpoint exposes.
prometheus::Registry& Registry();

}  // namespace quorvin::metrics
