/*
 * Counts a proxy failure under its cause, then logs it through the request's logger, which reads
 * the request as the record is written.
 */
#include "lib/proxy_error_report.hpp"

#include "lib/metrics/families.hpp"
#include "lib/request_logger.hpp"

namespace quorvin {

void ReportProxyError(const net::Request& r, const net::ProxyError& error) {
  metrics::ProxyError(error.cause).Increment();
  RequestLogger(r).Error("http: proxy error: " + std::string(error.message),
                         slog::Attr("cause", error.cause), slog::Attr("answered", error.answered));
}

}  // namespace quorvin
