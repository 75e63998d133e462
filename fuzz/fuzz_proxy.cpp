// A request as the gate parses it, forwarded by the reverse proxy to a strict target that
// records what it reads: the target must read exactly one request, with the method and body
// the gate read, and never fail to parse what the proxy wrote. The proxy and its connection
// pool live across inputs, so framing errors that poison a reused connection show as well.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/check.hpp"
#include "lib/net/recorder.hpp"
#include "lib/net/request_parser.hpp"
#include "lib/net/reverse_proxy.hpp"

using namespace quorvin;
namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

struct Seen {
  std::string method;
  std::string body;
};

// Answers every request it can parse with 200 "ok"; a request it cannot parse is recorded as
// a failure and ends the connection.
class StrictTarget {
 public:
  StrictTarget() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    std::thread([this] {
      for (;;) {
        auto socket = std::make_unique<asio::ip::tcp::socket>(io_);
        acceptor_.accept(*socket);
        std::thread([this, s = std::move(socket)] { serve(*s); }).detach();
      }
    }).detach();
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  std::vector<Seen> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(seen_, {});
  }
  bool failed() {
    std::lock_guard lock(mutex_);
    return failed_;
  }

 private:
  void serve(asio::ip::tcp::socket& socket) {
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(boost::none);
      parser.header_limit(1 << 21);
      boost::system::error_code ec;
      http::read(socket, buffer, parser, ec);
      if (ec == http::error::end_of_stream || ec == asio::error::connection_reset) return;
      std::lock_guard lock(mutex_);
      if (ec) {
        std::fprintf(stderr, "target: %s\n", ec.message().c_str());
        failed_ = true;
        return;
      }
      const auto& request = parser.get();
      seen_.push_back({std::string(request.method_string()), request.body()});
      http::response<http::string_body> response(http::status::ok, 11, "ok");
      response.prepare_payload();
      if (request.method() == http::verb::head) response.body().clear();
      http::response_serializer<http::string_body> serializer(response);
      serializer.split(request.method() == http::verb::head);
      if (request.method() == http::verb::head) {
        http::write_header(socket, serializer, ec);
      } else {
        http::write(socket, serializer, ec);
      }
      if (ec) return;
    }
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
  bool failed_ = false;
};

class StringBody final : public net::BodyReader {
 public:
  explicit StringBody(std::string_view data) : rest_(data) {}
  net::Task<std::size_t> read(char* buffer, std::size_t size) override {
    const std::size_t n = std::min(size, rest_.size());
    std::memcpy(buffer, rest_.data(), n);
    rest_.remove_prefix(n);
    co_return n;
  }

 private:
  std::string_view rest_;
};

// The request at the start of `input` as a connection reads it, and its whole body; false
// when the gate would refuse it or it ends before its body does.
bool parse(std::string_view input, net::Request& request, std::string& body, bool& has_body) {
  net::RequestParser parser(request);
  boost::system::error_code ec;
  std::size_t used = parser.put(asio::buffer(input.data(), input.size()), ec);
  while (!ec && !parser.is_header_done() && used < input.size()) {
    const std::size_t n = parser.put(asio::buffer(input.data() + used, input.size() - used), ec);
    if (n == 0) break;
    used += n;
  }
  if (ec || !parser.is_header_done()) return false;
  has_body = !parser.is_done();
  char piece[4096];
  while (!parser.is_done()) {
    parser.set_body_destination(piece, sizeof piece);
    const std::size_t n = parser.put(asio::buffer(input.data() + used, input.size() - used), ec);
    body.append(piece, parser.delivered());
    used += n;
    if ((ec && ec != http::error::need_more) || (n == 0 && parser.delivered() == 0)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Never destroyed: its connection threads may still be reading when the process exits.
  static StrictTarget& target = *new StrictTarget;
  static net::ReverseProxy proxy(
      boost::urls::url("http://127.0.0.1:" + std::to_string(target.port())));
  static asio::io_context io;

  net::Request request;
  std::string body;
  bool has_body = false;
  if (!parse({reinterpret_cast<const char*>(data), size}, request, body, has_body)) return 0;
  // The gate tunnels upgrades and answers CONNECT itself; both are other paths.
  if (request.upgrade || request.method == "CONNECT") return 0;
  request.remote_addr = "127.0.0.1:40000";
  StringBody reader(body);
  if (has_body) request.body = &reader;

  net::ResponseRecorder w;
  std::exception_ptr failure;
  bool done = false;
  asio::co_spawn(io, proxy.Serve(w, request), [&](std::exception_ptr e) {
    failure = e;
    done = true;
  });
  // Until the request is served: the pool's sweep timer keeps the context busy for longer.
  io.restart();
  while (!done) io.run_one();
  FUZZ_CHECK(!failure);
  FUZZ_CHECK(!target.failed());
  const auto seen = target.take();
  FUZZ_CHECK(w.status() == 200);
  FUZZ_CHECK(seen.size() == 1);
  FUZZ_CHECK(seen[0].method == request.method);
  FUZZ_CHECK(seen[0].body == body);
  return 0;
}
