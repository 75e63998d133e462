// The reverse proxy to https targets on loopback: certificates made here and trusted through
// SSL_CERT_FILE, a refused certificate answered with 502, and CONNECT through an https proxy.
#include <gtest/gtest.h>

#include <boost/asio/ssl.hpp>
#include <boost/url/parse.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "lib/net/reverse_proxy.hpp"
#include "tests/net_proxy/upstream_fixture.hpp"

namespace quorvin::net {
namespace {

namespace ssl = boost::asio::ssl;
namespace fs = std::filesystem;
using asio::ip::tcp;

struct Certificate {
  std::string cert, key;
};

// A self-signed certificate for the given subjectAltName, made with the openssl command.
Certificate make_certificate(const fs::path& dir, const std::string& name,
                             const std::string& alt_names) {
  Certificate c{(dir / (name + ".crt")).string(), (dir / (name + ".key")).string()};
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
      "-subj /CN=" +
      name + " -addext subjectAltName=" + alt_names + " -keyout " + c.key + " -out " + c.cert +
      " 2>/dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
  return c;
}

// Certificates for the whole suite: `good` names 127.0.0.1 and tls.test, `misnamed` only
// other.test (both trusted), `untrusted` names 127.0.0.1 but is in no trusted file.
struct Certificates {
  fs::path dir = fs::temp_directory_path() / ("quorvin-tls-" + std::to_string(getpid()));
  Certificate good, misnamed, untrusted;
  std::string bundle = (dir / "trusted.pem").string();
  Certificates() {
    fs::create_directories(dir);
    good = make_certificate(dir, "good", "IP:127.0.0.1,DNS:tls.test");
    misnamed = make_certificate(dir, "misnamed", "DNS:other.test");
    untrusted = make_certificate(dir, "untrusted", "IP:127.0.0.1,DNS:tls.test");
    std::ofstream out(bundle);
    for (const auto* c : {&good, &misnamed}) out << std::ifstream(c->cert).rdbuf();
  }
  ~Certificates() { fs::remove_all(dir); }
};

Certificates& certificates() {
  static Certificates c;
  return c;
}

// Runs `serve` on each accepted loopback connection, one thread per connection.
class RawServer {
 public:
  explicit RawServer(std::function<void(tcp::socket&)> serve) : serve_(std::move(serve)) {
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    thread_ = std::thread([this] {
      for (;;) {
        tcp::socket socket(io_);
        boost::system::error_code ec;
        acceptor_.accept(socket, ec);
        if (ec || stopping_) break;
        connections_.emplace_back([this, s = std::move(socket)]() mutable {
          try {
            serve_(s);
          } catch (const std::exception&) {
            // The peer gave up (a refused handshake); nothing to answer.
          }
        });
      }
    });
  }
  ~RawServer() {
    stopping_ = true;
    tcp::socket poke(io_);
    boost::system::error_code ec;
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
    for (auto& t : connections_) t.join();  // each ends when its peer closes
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }

 private:
  std::function<void(tcp::socket&)> serve_;
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
  std::vector<std::thread> connections_;  // touched by thread_ only until it is joined
};

// An https target answering one request per connection with "tls:" and its request line.
class TlsTarget {
 public:
  explicit TlsTarget(const Certificate& c) : server_([this](tcp::socket& s) { serve(s); }) {
    context_.use_certificate_chain_file(c.cert);
    context_.use_private_key_file(c.key, ssl::context::pem);
  }
  unsigned short port() const { return server_.port(); }

 private:
  void serve(tcp::socket& socket) {
    ssl::stream<tcp::socket&> stream(socket, context_);
    stream.handshake(ssl::stream_base::server);
    std::string request;
    asio::read_until(stream, asio::dynamic_buffer(request), "\r\n\r\n");
    const std::string body = "tls:" + request.substr(0, request.find("\r\n"));
    asio::write(stream, asio::buffer("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\n\r\n" + body));
  }

  ssl::context context_{ssl::context::tls_server};
  RawServer server_;
};

// An http proxy that only tunnels: CONNECT to any name reaches the loopback port asked for.
class ConnectProxy {
 public:
  ConnectProxy() : server_([this](tcp::socket& s) { serve(s); }) {}
  unsigned short port() const { return server_.port(); }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve(tcp::socket& client) {
    std::string head;
    const std::size_t end = asio::read_until(client, asio::dynamic_buffer(head), "\r\n\r\n");
    const std::string line = head.substr(0, head.find("\r\n"));
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(line);
    }
    const auto colon = line.rfind(':'), space = line.rfind(' ');
    const auto port = std::stoi(line.substr(colon + 1, space - colon - 1));
    tcp::socket target(client.get_executor());
    target.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    asio::write(client,
                asio::buffer(std::string_view("HTTP/1.1 200 Connection established\r\n\r\n")));
    if (head.size() > end) asio::write(target, asio::buffer(head.substr(end)));
    std::thread up([&] { pipe(client, target); });
    pipe(target, client);
    up.join();
  }
  static void pipe(tcp::socket& from, tcp::socket& to) {
    char buffer[16384];
    boost::system::error_code ec;
    while (std::size_t n = from.read_some(asio::buffer(buffer), ec)) {
      asio::write(to, asio::buffer(buffer, n), ec);
      if (ec) break;
    }
    to.shutdown(tcp::socket::shutdown_send, ec);
  }

  std::mutex mutex_;
  std::vector<std::string> requests_;
  RawServer server_;  // last: its connections use the members above
};

// A proxy server for `target`, with `environment` set while the reverse proxy is built (its
// trust store and outbound proxy are read then).
class ProxyServer {
 public:
  ProxyServer(std::string_view target,
              const std::vector<std::pair<std::string, std::string>>& environment)
      : proxy_(with_environment(environment,
                                [&] {
                                  return std::make_unique<ReverseProxy>(
                                      boost::urls::url(*boost::urls::parse_uri_reference(target)));
                                })),
        server_([p = proxy_.get()](ResponseWriter& w, Request& r) { return p->Serve(w, r); }) {}
  std::string get(std::string_view path) const {
    return exchange_once(server_.port(),
                         "GET " + std::string(path) + " HTTP/1.1\r\nHost: client.example\r\n\r\n");
  }

 private:
  template <class Make>
  static std::unique_ptr<ReverseProxy> with_environment(
      const std::vector<std::pair<std::string, std::string>>& environment, Make make) {
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    auto proxy = make();
    for (const auto& [name, value] : environment) unsetenv(name.c_str());
    return proxy;
  }

  std::unique_ptr<ReverseProxy> proxy_;
  TestServer server_;
};

std::string body_of(const std::string& answer) {
  const auto at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}

TEST(ReverseProxyTls, ForwardsToATrustedTarget) {
  TlsTarget target(certificates().good);
  ProxyServer proxy("https://127.0.0.1:" + std::to_string(target.port()) + "/base",
                    {{"SSL_CERT_FILE", certificates().bundle}});
  // Each answer closes its connection to the target, so each request makes a new handshake.
  for (const char* path : {"/a?q=1", "/b"}) {
    const std::string answer = proxy.get(path);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_EQ(body_of(answer), "tls:GET /base" + std::string(path) + " HTTP/1.1");
  }
}

TEST(ReverseProxyTls, RefusesCertificatesItCannotTrust) {
  struct Case {
    const char* what;
    const Certificate& served;
  };
  const Case cases[] = {{"signed by no trusted issuer", certificates().untrusted},
                        {"trusted, for another name", certificates().misnamed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TlsTarget target(c.served);
    ProxyServer proxy("https://127.0.0.1:" + std::to_string(target.port()),
                      {{"SSL_CERT_FILE", certificates().bundle}});
    const std::string answer = proxy.get("/");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 502 Bad Gateway\r\n")) << answer;
    EXPECT_EQ(answer.find("tls:"), std::string::npos);
  }
}

TEST(ReverseProxyTls, TunnelsThroughAnHttpsProxy) {
  TlsTarget target(certificates().good);
  ConnectProxy outbound;
  const std::string authority = "tls.test:" + std::to_string(target.port());
  ProxyServer proxy("https://" + authority,
                    {{"SSL_CERT_FILE", certificates().bundle},
                     {"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(outbound.port())}});
  const std::string answer = proxy.get("/via?x=1");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  // The request travels in origin form inside the tunnel, verified against the target's name.
  EXPECT_EQ(body_of(answer), "tls:GET /via?x=1 HTTP/1.1");
  EXPECT_EQ(outbound.requests(), std::vector<std::string>{"CONNECT " + authority + " HTTP/1.1"});
}

}  // namespace
}  // namespace quorvin::net
