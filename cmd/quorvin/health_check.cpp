#include "cmd/quorvin/health_check.hpp"

#include <string>

#include "lib/net/http_client.hpp"

namespace quorvin {

Error doHealthCheck(std::string_view metricsBind) {
  // "metrics-bind" is meant as ":port"; a host part ends up glued to the loopback name.
  const std::string url = "http://localhost" + std::string(metricsBind) + "/metrics";
  Result<int> status = net::HttpGetStatus(url);
  if (!status) return Error::Wrap("failed to fetch metrics", status.error());
  if (*status != 200) return Error::New("unexpected status code: " + std::to_string(*status));
  return {};
}

}  // namespace quorvin
