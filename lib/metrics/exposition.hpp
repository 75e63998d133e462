#pragma once
// The metrics page: every family of the process registry and the process metrics, sorted by
// name, in the Prometheus text format 0.0.4.
#include <prometheus/metric_family.h>

#include <string>
#include <string_view>
#include <vector>

#include "lib/net/http.hpp"

namespace quorvin::metrics {

inline constexpr std::string_view kTextContentType = "text/plain; version=0.0.4; charset=utf-8";

// Families sorted by name, the series of each sorted by their labels; families without series
// are left out.
std::vector<prometheus::MetricFamily> Gather();
std::string Exposition();

// True when an Accept-Encoding value admits gzip ("gzip" or "*" without q=0).
bool AcceptsGzip(std::string_view accept_encoding);

// Any method; the page, gzip-compressed when the scraper accepts it.
net::Handler MetricsHandler();

}  // namespace quorvin::metrics
