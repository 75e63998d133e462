#pragma once
// A single-host reverse proxy: rewrites each request onto the target URL (scheme, host:port,
// path joined with one "/", queries joined with "&", the client's Host kept), forwards it over
// pooled keep-alive connections and streams the answer back. Upgrades are tunnelled.
#include <boost/asio/ssl/context.hpp>
#include <boost/url/url.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/net/http.hpp"

namespace quorvin::net {

struct Destination;
class ResponseParser;
class UpstreamPool;
class UpstreamConnection;

// A failure of the target as the client met it: a 502 answer, or a connection cut once the
// answer's head was out.
struct ProxyError {
  // "target" (unusable target URL), "connect", "response" (no usable answer head: closed,
  // reset), "framing" (a body framed against the rules), "switch" (a switch of protocols
  // nobody asked for).
  std::string_view cause;
  std::string_view message;  // "dial tcp 127.0.0.1:9: connect: connection refused"
  bool answered;             // answered 502; otherwise the client connection was cut
};
using ProxyErrorReport = std::function<void(const Request&, const ProxyError&)>;

class ReverseProxy {
 public:
  // Outbound proxy settings are read from the environment here.
  explicit ReverseProxy(boost::urls::url target);
  ~ReverseProxy();

  // Replaces the report of failures: by default "http: proxy error: <message>" through the
  // general text logger. Set before serving.
  void OnError(ProxyErrorReport report) { report_ = std::move(report); }

  // Safe to call from every I/O thread at once.
  Task<void> Serve(ResponseWriter& w, Request& r);

 private:
  // The request head for the target; `absolute` writes the target in absolute form.
  void build_head(const Request& r, bool absolute, const std::string& proxy_authorization,
                  std::string& head) const;
  Task<void> send_body(UpstreamConnection& upstream, Request& r) const;
  Task<void> relay(ResponseWriter& w, const Request& r, ResponseParser& parser,
                   std::unique_ptr<UpstreamConnection> upstream, UpstreamPool& pool);
  Task<void> tunnel(ResponseWriter& w, UpstreamConnection& upstream);
  void report(const Request& r, const ProxyError& error) const;
  Task<void> bad_gateway(ResponseWriter& w, const Request& r, std::string_view cause,
                         const std::string& reason) const;

  boost::urls::url target_;
  std::unique_ptr<Destination> destination_;  // null when the target cannot be reached
  std::string unusable_;                      // why, when it cannot
  std::string path_;                          // escaped path of the target
  std::string query_;
  std::optional<boost::urls::url> proxy_;
  std::string pool_key_;
  std::unique_ptr<boost::asio::ssl::context> tls_;
  ProxyErrorReport report_;
};

}  // namespace quorvin::net
