#include "cmd/quorvin/metrics_server.hpp"

#include "cmd/quorvin/fatal.hpp"
#include "internal/slog/logger.hpp"
#include "lib/metrics/exposition.hpp"
#include "lib/net/router.hpp"
#include "lib/net/server.hpp"

namespace quorvin {

void metricsServer(const std::string& metricsBind) {
  net::Router& mux = net::Router::Default();
  mux.Handle("/metrics", metrics::MetricsHandler());
  slog::Default().Debug("listening for metrics",
                        slog::Attr("url", "http://localhost" + metricsBind));
  // Scrapes are rare: one I/O thread is plenty and leaves the cores to the main listener.
  Error err = net::Serve(metricsBind, mux.AsHandler(), 1);
  Fatal(err.message());
}

}  // namespace quorvin
