// The reverse proxy between a raw client and a real target on loopback.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/url/parse.hpp>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "lib/net/reverse_proxy.hpp"
#include "tests/net_proxy/upstream_fixture.hpp"

namespace quorvin::net {
namespace {

// Installed before any thread starts.
LogCapture& log_capture = LogCapture::instance();

boost::urls::url url(std::string_view text) {
  return boost::urls::url(*boost::urls::parse_uri_reference(text));
}

// A proxy server in front of one target URL.
class ProxyServer {
 public:
  explicit ProxyServer(std::string_view target)
      : proxy_(std::make_unique<ReverseProxy>(url(target))),
        server_([p = proxy_.get()](ResponseWriter& w, Request& r) { return p->Serve(w, r); }) {}
  unsigned short port() const { return server_.port(); }
  std::string request(std::string_view target, std::string_view extra = "") const {
    return exchange_once(port(), "GET " + std::string(target) +
                                     " HTTP/1.1\r\nHost: client.example\r\n" + std::string(extra) +
                                     "\r\n");
  }

 private:
  std::unique_ptr<ReverseProxy> proxy_;
  TestServer server_;
};

TestServer& target() {
  static TestServer s(target_app);
  return s;
}

std::string target_url(std::string_view rest = "") {
  return "http://127.0.0.1:" + std::to_string(target().port()) + std::string(rest);
}

// The request line the target saw.
std::string seen_line(const std::string& answer) {
  const auto body = answer.find("\r\n\r\n");
  if (body == std::string::npos) return "";
  return answer.substr(body + 4, answer.find('\n', body + 4) - body - 4);
}

// A client connection whose receives give up after `seconds`: a lost byte fails the test
// instead of hanging it.
asio::ip::tcp::socket patient_client(asio::io_context& io, unsigned short port, long seconds) {
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  const timeval patience{seconds, 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  return socket;
}

// What arrives until `marker` is among it, read by plain receives (Asio's reads would wait on
// past the time-out).
std::string receive_until(asio::ip::tcp::socket& socket, std::string_view marker) {
  std::string got;
  char buffer[4096];
  while (got.find(marker) == std::string::npos) {
    const auto n = ::recv(socket.native_handle(), buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, std::size_t(n));
  }
  return got;
}

TEST(ReverseProxy, JoinsTargetPathAndQuery) {
  struct Case {
    std::string target, request, forwarded;
  };
  const std::vector<Case> cases = {
      {"/app", "/page?q=1", "GET /app/page?q=1"},   {"/app/", "/page?q=1", "GET /app/page?q=1"},
      {"", "/page?q=1", "GET /page?q=1"},           {"/", "/", "GET /"},
      {"?a=1", "/p?b=2", "GET /p?a=1&b=2"},         {"?a=1", "/p", "GET /p?a=1"},
      {"/app?a=1", "/p?", "GET /app/p?a=1"},        {"/app", "/a%2Fb", "GET /app/a%2Fb"},
      {"/x%2Fy/", "/a%2Fb", "GET /x%2Fy/a%2Fb"},    {"/x%2Fy", "/plain", "GET /x%2Fy/plain"},
      {"/app", "/caf%C3%A9", "GET /app/caf%C3%A9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " + " + c.request);
    ProxyServer proxy(target_url(c.target));
    EXPECT_EQ(seen_line(proxy.request(c.request)), c.forwarded);
  }
}

TEST(ReverseProxy, ForwardsEndToEndFieldsOnly) {
  ProxyServer proxy(target_url());
  const std::string answer =
      proxy.request("/echo",
                    "Connection: X-Secret, keep-alive\r\nX-Secret: 1\r\nKeep-Alive: 5\r\n"
                    "Te: gzip\r\nProxy-Authorization: Basic eA==\r\nUpgrade: h2c\r\n"
                    "X-Forwarded-For: 203.0.113.9\r\nX-Quorvin-Rule: bot/x\r\n");
  const std::string seen = answer.substr(answer.find("\r\n\r\n"));
  EXPECT_NE(seen.find("\nHost: client.example\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\nX-Forwarded-For: 203.0.113.9, 127.0.0.1\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\nX-Quorvin-Rule: bot/x\n"), std::string::npos);
  for (const char* gone :
       {"X-Secret", "Keep-Alive", "Te:", "Proxy-Authorization", "Upgrade", "Connection"}) {
    EXPECT_EQ(seen.find(gone), std::string::npos) << gone << " in " << seen;
  }
  // The same holds for the answer: the target's hop-by-hop fields stay behind.
  const std::string head = answer.substr(0, answer.find("\r\n\r\n"));
  EXPECT_NE(head.find("X-End: kept"), std::string::npos) << head;
  EXPECT_EQ(head.find("X-Hop"), std::string::npos) << head;
  EXPECT_EQ(head.find("Keep-Alive"), std::string::npos) << head;
  // Without a prior value the field holds the client's address alone.
  EXPECT_NE(proxy.request("/echo").find("\nX-Forwarded-For: 127.0.0.1\n"), std::string::npos);
}

TEST(ReverseProxy, ForwardsRequestBodiesBothFramings) {
  ProxyServer proxy(target_url());
  const std::string sized = exchange_once(
      proxy.port(), "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_NE(sized.find("\nContent-Length: 5\n"), std::string::npos) << sized;
  EXPECT_NE(sized.find("\nbody:hello\n"), std::string::npos) << sized;
  const std::string chunked = exchange_once(proxy.port(),
                                            "POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: "
                                            "chunked\r\n\r\n3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n");
  EXPECT_NE(chunked.find("\nTransfer-Encoding: chunked\n"), std::string::npos) << chunked;
  EXPECT_NE(chunked.find("\nbody:hello\n"), std::string::npos) << chunked;
}

TEST(ReverseProxy, PassesStatusesAndHeadAnswers) {
  ProxyServer proxy(target_url());
  EXPECT_TRUE(proxy.request("/status?code=404").starts_with("HTTP/1.1 404 Not Found\r\n"));
  const std::string head =
      exchange_once(proxy.port(), "HEAD /download?size=5000 HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_NE(head.find("Content-Length: 5000\r\n"), std::string::npos) << head;
  EXPECT_TRUE(head.ends_with("\r\n\r\n"));
}

TEST(ReverseProxy, BadGatewayWhileTheTargetIsDownThenRecovers) {
  unsigned short port;
  {
    auto probe = Listener::Open("127.0.0.1:0", 1);
    port = (*probe)->port();
  }
  ProxyServer proxy("http://127.0.0.1:" + std::to_string(port) + "/app");
  const std::string down = proxy.request("/x");
  EXPECT_TRUE(down.starts_with("HTTP/1.1 502 Bad Gateway\r\n")) << down;
  EXPECT_NE(down.find("Content-Length: 0\r\n"), std::string::npos);
  EXPECT_TRUE(down.ends_with("\r\n\r\n"));
  const auto lines = log_capture.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "http: proxy error: dial tcp 127.0.0.1:" + std::to_string(port) +
                          ": connect: connection refused"),
            lines.end());

  TestServer back(target_app, "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(seen_line(proxy.request("/x")), "GET /app/x");
}

TEST(ReverseProxy, TargetWithoutHostFailsEveryRequest) {
  ProxyServer proxy("localhost:3923");
  EXPECT_TRUE(proxy.request("/").starts_with("HTTP/1.1 502 Bad Gateway\r\n"));
  const auto lines = log_capture.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "http: proxy error: unsupported protocol scheme \"localhost\""),
            lines.end());
}

// A target that answers the first request of every connection and closes it: on the second,
// or at once after its answer.
class ClosingTarget {
 public:
  enum class Closes { OnTheSecondRequest, AfterTheAnswer };
  explicit ClosingTarget(Closes closes = Closes::OnTheSecondRequest)
      : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this, closes] {
      for (;;) {
        asio::ip::tcp::socket socket(io_);
        boost::system::error_code ec;
        acceptor_.accept(socket, ec);
        if (ec || stopping_) return;
        ++connections_;
        std::string request;
        asio::read_until(socket, asio::dynamic_buffer(request), "\r\n\r\n", ec);
        asio::write(
            socket,
            asio::buffer(std::string_view("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")), ec);
        if (closes == Closes::AfterTheAnswer) continue;
        // It stays open until the next request, then closes unanswered: the race of a
        // keep-alive time-out with a reuse, which no look at the idle socket can see coming.
        request.clear();
        asio::read_until(socket, asio::dynamic_buffer(request), "\r\n\r\n", ec);
      }
    });
  }
  ~ClosingTarget() {
    // A blocking accept wakes only for a connection.
    stopping_ = true;
    asio::ip::tcp::socket wake(io_);
    wake.connect(acceptor_.local_endpoint());
    thread_.join();
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  int connections() const { return connections_; }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::atomic<int> connections_ = 0;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

TEST(ReverseProxy, RetriesReplayableRequestsWhenAPooledConnectionDied) {
  ClosingTarget closing;
  ProxyServer proxy("http://127.0.0.1:" + std::to_string(closing.port()));
  // One client connection, so both requests use the same I/O thread and its pool.
  const std::string get = "GET /a HTTP/1.1\r\nHost: h\r\n\r\n";
  std::string answers;
  {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), proxy.port()});
    for (int i = 0; i < 3; ++i) {
      asio::write(socket, asio::buffer(get));
      std::string answer;
      asio::read_until(socket, asio::dynamic_buffer(answer), "ok");
      answers += answer;
    }
    // A body cannot be sent twice: the dead pooled connection costs this request.
    asio::write(socket, asio::buffer(std::string_view(
                            "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\n\r\nx")));
    std::string answer;
    asio::read_until(socket, asio::dynamic_buffer(answer), "\r\n\r\n");
    answers += answer;
  }
  EXPECT_EQ(std::count(answers.begin(), answers.end(), 'k'), 3) << answers;
  EXPECT_NE(answers.find("HTTP/1.1 502"), std::string::npos) << answers;
  EXPECT_EQ(closing.connections(), 3);
}

// Connections on this host in CLOSE_WAIT towards `port`: closed by that end, not yet by this one.
int half_closed_towards(unsigned short port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, ":%04X", port);
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "08" && remote.ends_with(suffix)) ++count;
  }
  return count;
}

// A pooled connection whose target has closed it gives its descriptor back at once and is not
// used again: a request that cannot be replayed, sent once the close is in, goes on a new one.
TEST(ReverseProxy, LeavesPooledConnectionsTheTargetClosed) {
  ClosingTarget closing(ClosingTarget::Closes::AfterTheAnswer);
  ProxyServer proxy("http://127.0.0.1:" + std::to_string(closing.port()));
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), proxy.port()});
  auto exchange = [&](std::string_view request) {
    asio::write(socket, asio::buffer(request));
    std::string answer;
    asio::read_until(socket, asio::dynamic_buffer(answer), "\r\n\r\n");
    return answer;
  };
  const std::string first = exchange("GET /a HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(first.starts_with("HTTP/1.1 200 OK\r\n")) << first;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the close comes in
  EXPECT_EQ(half_closed_towards(closing.port()), 0);
  const std::string second = exchange("POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\n\r\nx");
  EXPECT_TRUE(second.starts_with("HTTP/1.1 200 OK\r\n")) << second;
  EXPECT_EQ(closing.connections(), 2);
}

TEST(ReverseProxy, TunnelsUpgradedConnections) {
  ProxyServer proxy(target_url());
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), proxy.port()});
  // The first frame follows the request at once, before the switch is confirmed.
  asio::write(socket,
              asio::buffer(std::string_view("GET /ws HTTP/1.1\r\nHost: h\r\nConnection: "
                                            "Upgrade\r\nUpgrade: websocket\r\n\r\nframe-1")));
  std::string received;
  asio::read_until(socket, asio::dynamic_buffer(received), "echo:frame-1");
  EXPECT_TRUE(received.starts_with("HTTP/1.1 101 Switching Protocols\r\n")) << received;
  EXPECT_NE(received.find("Upgrade: websocket\r\n"), std::string::npos);
  EXPECT_NE(received.find("Connection: Upgrade\r\n"), std::string::npos);
  asio::write(socket, asio::buffer(std::string_view("frame-2")));
  received.clear();
  asio::read_until(socket, asio::dynamic_buffer(received), "echo:frame-2");
  // Closing one side closes the tunnel.
  socket.shutdown(asio::ip::tcp::socket::shutdown_send);
  boost::system::error_code ec;
  asio::read(socket, asio::dynamic_buffer(received), ec);
  EXPECT_EQ(ec, asio::error::eof);
}

// Out of descriptors, the proxy first gives back its idle connections to the target: a new
// client is then taken in and served at once, instead of waiting for some connection to end.
TEST(ReverseProxy, GivesIdleTargetConnectionsBackWhenDescriptorsRunOut) {
  TestServer slow([](ResponseWriter& w, Request& r) -> Task<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(200));
    co_await timer.async_wait(use_task);
    co_await reply(w, 200, r.path);
  });
  ProxyServer proxy("http://127.0.0.1:" + std::to_string(slow.port()));
  asio::io_context io;
  // Twenty requests at once leave twenty target connections idle in the pools.
  std::vector<asio::ip::tcp::socket> busy;
  for (int i = 0; i < 20; ++i) {
    busy.push_back(patient_client(io, proxy.port(), 3));
    asio::write(busy.back(), asio::buffer(std::string_view("GET /a HTTP/1.1\r\nHost: h\r\n\r\n")));
  }
  for (auto& socket : busy)
    ASSERT_TRUE(receive_until(socket, "\r\n\r\n").starts_with("HTTP/1.1 200 OK\r\n"));

  // One descriptor left, which the new client's own socket takes.
  const int lowest_free = ::dup(0);
  ::close(lowest_free);
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  const rlimit tight{rlim_t(lowest_free) + 1, saved.rlim_max};
  setrlimit(RLIMIT_NOFILE, &tight);
  auto late = patient_client(io, proxy.port(), 3);
  asio::write(late, asio::buffer(std::string_view("GET /late HTTP/1.1\r\nHost: h\r\n\r\n")));
  const std::string head = receive_until(late, "\r\n\r\n");
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
}

// A request that comes while the target is still answering the one before is read by the watch
// on the client; it is served whole and in turn, though its head is longer than that read.
TEST(ReverseProxy, ServesARequestThatCameWhileTheOneBeforeWasAnswered) {
  TestServer slow([](ResponseWriter& w, Request& r) -> Task<void> {
    if (r.path == "/slow") {
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(300));
      co_await timer.async_wait(use_task);
    }
    co_await reply(w, 200, r.path + " " + std::to_string(r.headers.get("X-Long").size()) + ";");
  });
  ProxyServer proxy("http://127.0.0.1:" + std::to_string(slow.port()));
  asio::io_context io;
  auto socket = patient_client(io, proxy.port(), 5);
  asio::write(socket, asio::buffer(std::string_view("GET /slow HTTP/1.1\r\nHost: h\r\n\r\n")));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the target is still waiting
  const std::string next =
      "GET /next HTTP/1.1\r\nHost: h\r\nX-Long: " + std::string(700, 'x') + "\r\n\r\n";
  asio::write(socket, asio::buffer(next));
  const std::string answers = receive_until(socket, "/next 700;");
  const auto slow_at = answers.find("/slow 0;");
  ASSERT_NE(answers.find("/next 700;"), std::string::npos) << answers;
  EXPECT_NE(slow_at, std::string::npos) << answers;
  EXPECT_LT(slow_at, answers.find("/next 700;"));
  EXPECT_EQ(answers.find("HTTP/1.1 200"), 0u) << answers;
}

TEST(ReverseProxy, SendsAbsoluteFormThroughAnHttpProxy) {
  // The echoing target plays the outbound proxy.
  setenv("HTTP_PROXY", target_url().c_str(), 1);
  ProxyServer proxy("http://upstream.invalid:8080/base");
  unsetenv("HTTP_PROXY");
  EXPECT_EQ(seen_line(proxy.request("/p?q=1")), "GET http://upstream.invalid:8080/base/p?q=1");
}

}  // namespace
}  // namespace quorvin::net
