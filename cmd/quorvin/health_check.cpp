#include "cmd/quorvin/health_check.hpp"

#include <chrono>

#include "lib/net/http_client.hpp"

namespace quorvin {
namespace {

constexpr auto kTimeout = std::chrono::seconds(5);
// The gate's own families come after the process ones; the page is a few kilobytes.
constexpr std::size_t kBodyLimit = std::size_t{1} << 20;

bool anyInterface(std::string_view host) {
  return host.empty() || host == "0.0.0.0" || host == "[::]";
}

bool hasGateMetrics(std::string_view exposition) {
  return exposition.starts_with("quorvin_") || exposition.find("\nquorvin_") != exposition.npos;
}

}  // namespace

std::string metricsURL(std::string_view metricsBind) {
  const std::size_t colon = metricsBind.rfind(':');
  std::string_view host = metricsBind.substr(0, colon == metricsBind.npos ? 0 : colon);
  const std::string_view port = metricsBind.substr(host.size());
  if (anyInterface(host)) host = "localhost";
  return "http://" + std::string(host) + std::string(port) + "/metrics";
}

Error doHealthCheck(std::string_view metricsBind) {
  const std::string url = metricsURL(metricsBind);
  Result<net::HttpAnswer> answer = net::HttpGet(url, kTimeout, kBodyLimit);
  if (!answer) return Error::Wrap("failed to fetch metrics", answer.error());
  if (answer->status != 200)
    return Error::New("unexpected status code: " + std::to_string(answer->status));
  if (!hasGateMetrics(answer->body))
    return Error::New("no quorvin_ metrics at " + url + ": another program answers there");
  return {};
}

}  // namespace quorvin
