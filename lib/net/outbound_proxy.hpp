#pragma once
// Outbound proxy settings from the environment, as standard HTTP clients read them:
// HTTP_PROXY for http targets, HTTPS_PROXY for https, NO_PROXY for exceptions (upper-case names
// first, then lower-case). Loopback destinations never go through a proxy.
#include <boost/url/url.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quorvin::net {

class OutboundProxy {
 public:
  static OutboundProxy FromEnvironment();
  OutboundProxy() = default;
  OutboundProxy(std::string http_proxy, std::string https_proxy, std::string_view no_proxy);

  // The proxy for a request to `host` (no brackets) and `port` over `scheme`; none = direct.
  std::optional<boost::urls::url> For(std::string_view scheme, std::string_view host,
                                      unsigned short port) const;

 private:
  bool direct(std::string_view host, unsigned short port) const;

  std::optional<boost::urls::url> http_;
  std::optional<boost::urls::url> https_;
  std::vector<std::string> no_proxy_;
};

}  // namespace quorvin::net
