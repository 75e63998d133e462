#pragma once
// Process metrics read from /proc at scrape time, under the names Prometheus clients share:
// process_cpu_seconds_total, process_resident_memory_bytes, process_virtual_memory_bytes,
// process_virtual_memory_max_bytes, process_open_fds, process_max_fds and
// process_start_time_seconds.
#include <prometheus/metric_family.h>

#include <vector>

namespace quorvin::metrics {

// Empty when /proc cannot be read.
std::vector<prometheus::MetricFamily> CollectProcessMetrics();

}  // namespace quorvin::metrics
