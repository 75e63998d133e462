/*
 * Fetches the metrics page over HTTP and turns the outcome into an Error, empty when healthy. A
 * failed fetch, a status other than 200 and a page without the gate's metrics each get their own
 * message.
 */
#include "cmd/quorvin/health_check.hpp"

#include <chrono>

#include "cmd/quorvin/listen_url.hpp"
#include "lib/net/http_client.hpp"

namespace quorvin {
namespace {

constexpr auto kTimeout = std::chrono::seconds(5);
// The gate's own families come after the process ones; the page is a few kilobytes.
constexpr std::size_t kBodyLimit = std::size_t{1} << 20;

// The prefix counts only at the start of a line, so quorvin_ inside a label value does not match.
bool hasGateMetrics(std::string_view exposition) {
  return exposition.starts_with("quorvin_") || exposition.find("\nquorvin_") != exposition.npos;
}

}  // namespace

Error doHealthCheck(std::string_view metricsBind) {
  const std::string url = ListenURL(metricsBind) + "/metrics";
  Result<net::HttpAnswer> answer = net::HttpGet(url, kTimeout, kBodyLimit);
  if (!answer) return Error::Wrap("failed to fetch metrics", answer.error());
  if (answer->status != 200)
    return Error::New("unexpected status code: " + std::to_string(answer->status));
  if (!hasGateMetrics(answer->body))
    return Error::New("no quorvin_ metrics at " + url + ": another program answers there");
  return {};
}

}  // namespace quorvin
