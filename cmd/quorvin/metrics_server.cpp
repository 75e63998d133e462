#include "cmd/quorvin/metrics_server.hpp"

#include <thread>

#include "cmd/quorvin/fatal.hpp"
#include "cmd/quorvin/listen_url.hpp"
#include "internal/slog/logger.hpp"
#include "lib/metrics/exposition.hpp"
#include "lib/net/listener.hpp"
#include "lib/net/router.hpp"

namespace quorvin {

void startMetricsServer(const std::string& metricsBind) {
  net::Router& mux = net::Router::Default();
  mux.Handle("/metrics", metrics::MetricsHandler());
  slog::Default().Debug("listening for metrics", slog::Attr("url", ListenURL(metricsBind)));
  // Scrapes are rare: one I/O thread is plenty and leaves the cores to the main listener.
  auto listener = net::Listener::Open(metricsBind, 1);
  if (!listener) Fatal(listener.error().message());
  std::thread([listener = std::move(*listener), &mux] {
    Error err = listener->Serve(mux.AsHandler());
    Fatal(err.message());
  }).detach();
}

}  // namespace quorvin
