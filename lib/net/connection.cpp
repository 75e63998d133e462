#include "lib/net/connection.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <cstring>
#include <optional>

#include "lib/log/text_log.hpp"
#include "lib/net/buffer_pool.hpp"
#include "lib/net/connection_writer.hpp"
#include "lib/net/quiet_connections.hpp"
#include "lib/net/read_ahead.hpp"
#include "lib/net/request_parser.hpp"

namespace quorvin::net {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

// A body the handler left unread is skipped up to this size; past it the connection closes.
constexpr std::size_t kDrainLimit = std::size_t{256} * 1024;

// What a connection between requests reads into: small, as thousands of idle connections each
// hold one; a longer request head takes one more read.
constexpr std::size_t kIdleReadSize = 256;

// Counts one request from its head to the end of its answer (a lingering close included).
class Answering {
 public:
  explicit Answering(std::atomic<std::size_t>& count) : count_(count) {
    count_.fetch_add(1, std::memory_order_relaxed);
  }
  ~Answering() { count_.fetch_sub(1, std::memory_order_release); }
  Answering(const Answering&) = delete;
  Answering& operator=(const Answering&) = delete;

 private:
  std::atomic<std::size_t>& count_;
};

class Connection final : public ByteStream, public BodyReader, public ClientWatcher {
 public:
  Connection(Socket socket, const Handler& handler, ConnectionGauge& gauge)
      : socket_(std::move(socket)),
        handler_(handler),
        gauge_(gauge),
        buffer_(RequestParser::kHeaderLimit + kReadBufferSize),
        ahead_(socket_),
        writer_(socket_, *this, *this),
        quiet_(QuietConnections::of(socket_.get_executor())) {
    make_non_blocking(socket_);
  }
  ~Connection() override { quiet_.stop(waiter_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // True when the connection ended because it waited too long for its client.
  bool parked() const { return parked_; }
  Socket& socket() { return socket_; }

  Task<void> run();

  Task<std::size_t> read(char* data, std::size_t size) override;
  Task<std::size_t> read_some(char* data, std::size_t size) override;
  Task<void> write(std::string_view data) override {
    const asio::const_buffer buffer = asio::buffer(data);
    const error_code ec = co_await write_all(socket_, {&buffer, 1});
    if (ec) throw boost::system::system_error(ec);
  }
  void close_write() override {
    error_code ec;
    socket_.shutdown(Tcp::socket::shutdown_send, ec);
  }
  std::shared_ptr<ClientWatch> watch_client() override;

 private:
  // Reads the next request head; false when the connection is over.
  Task<bool> read_head();
  // Reads into `into`; 0 at the end of the stream.
  Task<std::size_t> receive(boost::asio::mutable_buffer into);
  // Ends a read ahead: its bytes into buffer_, its end of stream into ended_.
  Task<error_code> settle_ahead();
  Task<void> fill();
  // Where the next read goes: the pooled block while it has room, else a grown buffer.
  boost::asio::mutable_buffer read_room();
  bool reading_into_block() const { return ahead_.pending() && ahead_in_block_; }
  // Moves bytes [from, to) of idle_read_ to buffer_, taking its block only now.
  void keep_idle_read(std::size_t from, std::size_t to);
  Task<bool> drain_body();
  Task<void> refuse(std::string_view status);
  Task<void> linger_close();
  // Between requests: what a long head grew is given back.
  void release_long_head();

  Socket socket_;
  const Handler& handler_;
  ConnectionGauge& gauge_;
  boost::beast::basic_flat_buffer<PooledAllocator<char>> buffer_;
  ReadAhead ahead_;
  Request request_;
  std::optional<RequestParser> parser_;
  // Made by read_head before anything reads it; the optional-access check cannot follow that
  // across the coroutines' suspensions.
  RequestParser& parser() { return *parser_; }  // NOLINT(bugprone-unchecked-optional-access)
  ConnectionWriter writer_;
  QuietConnections& quiet_;
  QuietConnections::Waiter waiter_;
  bool continue_sent_ = false;
  bool parked_ = false;
  bool ended_ = false;           // the client's end of stream was read
  bool long_heads_ = false;      // the last request head did not fit idle_read_
  bool ahead_in_block_ = false;  // the read ahead went to buffer_'s room, not idle_read_
  std::size_t head_size_ = 0;    // bytes of the current request head
  std::array<char, kIdleReadSize> idle_read_;
};

boost::asio::mutable_buffer Connection::read_room() {
  const std::size_t free = buffer_.capacity() - buffer_.size();
  if (free > 0) return buffer_.prepare(free);
  return buffer_.prepare(std::min(kReadBufferSize, buffer_.max_size() - buffer_.size()));
}

// The end of the stream is remembered: reads after it, and the client watch, answer from it
// without a receive.
Task<std::size_t> Connection::receive(boost::asio::mutable_buffer into) {
  if (ended_) co_return 0;
  auto [ec, n] = co_await socket_.async_read_some(into, asio::as_tuple(use_task));
  if (ec == asio::error::eof) ended_ = true;
  if (ended_) co_return 0;
  if (ec) throw boost::system::system_error(ec);
  co_return n;
}

void Connection::keep_idle_read(std::size_t from, std::size_t to) {
  const std::size_t n = to - from;
  if (n == 0) return;
  auto room = read_room();
  if (room.size() < n) room = buffer_.prepare(n);
  std::memcpy(room.data(), idle_read_.data() + from, n);
  buffer_.commit(n);
}

Task<error_code> Connection::settle_ahead() {
  const auto [ec, n] = co_await ahead_.settle();
  if (!ec && ahead_in_block_) {
    buffer_.commit(n);
  } else if (!ec) {
    keep_idle_read(0, n);
  }
  if (ec == asio::error::eof) ended_ = true;
  co_return ec;
}

// The client's end of stream is reported once, and a read that met it used that report; a
// request whose body is still to be read keeps its bytes for the handler.
std::shared_ptr<ClientWatch> Connection::watch_client() {
  if (ended_) {
    auto watch = std::make_shared<ClientWatch>();
    watch->gone = true;
    return watch;
  }
  if (!parser().is_done()) return nullptr;
  if (ahead_.pending()) return ahead_.start({});  // the read under way is the watch
  // Into the array a connection between requests reads into, or, when its heads are long ones,
  // into its empty block, so that the next head comes in one read (which then finds the socket
  // empty, as a read into the array cannot). Nothing else touches the block until the read is
  // settled; the socket closes before the connection's storage goes.
  ahead_in_block_ = long_heads_ && buffer_.size() == 0;
  return ahead_.start(ahead_in_block_ ? read_room() : asio::buffer(idle_read_));
}

Task<void> Connection::fill() {
  const std::size_t n = co_await receive(read_room());
  if (n == 0) throw boost::system::system_error(asio::error::eof);
  buffer_.commit(n);
}

Task<bool> Connection::read_head() {
  request_.headers.clear();
  request_.body = nullptr;
  continue_sent_ = false;
  head_size_ = 0;
  parser_.emplace(request_);
  std::size_t in_array = 0;  // fresh bytes in idle_read_, not yet parsed or kept
  for (;;) {
    error_code ec = http::error::need_more;
    if (buffer_.size() > 0 || in_array > 0) {
      // Most heads arrive whole in the array and are parsed where they are: a block is taken
      // only for what follows them, or for a head that needs more reads.
      const auto bytes =
          in_array > 0 ? asio::const_buffer(idle_read_.data(), in_array) : buffer_.data();
      request_.headers.prefetch();
      const std::size_t used = parser().put(bytes, ec);
      head_size_ += used;
      if (in_array > 0) {
        keep_idle_read(used, std::exchange(in_array, 0));
      } else {
        buffer_.consume(used);
      }
      if (!ec && parser().is_header_done()) co_return true;
      if (ec == http::error::header_limit) {
        co_await refuse("431 Request Header Fields Too Large");
        co_return false;
      }
      if (ec && ec != http::error::need_more) {
        co_await refuse("400 Bad Request");
        co_return false;
      }
    }
    if (!ec) continue;
    if (buffer_.size() >= RequestParser::kHeaderLimit) {
      co_await refuse("431 Request Header Fields Too Large");
      co_return false;
    }
    // The client closing between requests, or mid-head, ends the connection quietly.
    // Between requests a connection whose heads are short gives its block back and reads into
    // its own small array, taking a block only for what a head there leaves over; one whose
    // last head filled the array keeps its block, so that long heads (cookies) come in one
    // read. A read rather than a readiness wait: the reactor then waits on its standing
    // registration instead of re-arming the socket. Waiting between requests, the connection
    // is on the quiet list; a wait the sweep cancels ends the connection as parked.
    const bool idle = buffer_.size() == 0;
    const bool small = idle && !long_heads_ && !reading_into_block();
    if (small) buffer_.shrink_to_fit();
    if (idle) quiet_.start(waiter_, socket_);
    // A read ahead, made while the last answer was on its way, went where watch_client chose.
    const bool into_array = ahead_.pending() ? !ahead_in_block_ : small;
    error_code read_ec;
    std::size_t n = 0;
    if (ahead_.pending()) {
      std::tie(read_ec, n) = co_await ahead_.settle();
    } else {
      const auto into =
          into_array ? asio::mutable_buffer(idle_read_.data(), idle_read_.size()) : read_room();
      std::tie(read_ec, n) = co_await socket_.async_read_some(into, asio::as_tuple(use_task));
    }
    quiet_.stop(waiter_);
    if (read_ec) {
      parked_ = idle && waiter_.parked && read_ec == asio::error::operation_aborted;
      co_return false;
    }
    if (!into_array) {
      buffer_.commit(n);
    } else if (buffer_.size() == 0) {
      in_array = n;
    } else {
      keep_idle_read(0, n);
    }
    if (idle) long_heads_ = into_array ? n == idle_read_.size() : n > idle_read_.size();
  }
}

Task<std::size_t> Connection::read(char* data, std::size_t size) {
  if (parser().is_done() || size == 0) co_return 0;
  if (parser().expects_continue() && !continue_sent_ && !writer_.wrote_header()) {
    continue_sent_ = true;
    writer_.awaiting_continue(false);
    co_await write("HTTP/1.1 100 Continue\r\n\r\n");
  }
  parser().set_body_destination(data, size);
  for (;;) {
    if (buffer_.size() > 0) {
      error_code ec;
      buffer_.consume(parser().put(buffer_.data(), ec));
      if (ec && ec != http::error::need_more) throw boost::system::system_error(ec);
      if (parser().delivered() > 0 || parser().is_done()) co_return parser().delivered();
      if (!ec) continue;
    }
    co_await fill();
  }
}

Task<std::size_t> Connection::read_some(char* data, std::size_t size) {
  if (buffer_.size() == 0 && ahead_.pending()) {
    const error_code ec = co_await settle_ahead();
    if (ec && ec != asio::error::eof) throw boost::system::system_error(ec);
  }
  if (buffer_.size() == 0) co_return co_await receive(asio::buffer(data, size));
  const std::size_t n = std::min(size, buffer_.size());
  std::memcpy(data, buffer_.data().data(), n);
  buffer_.consume(n);
  co_return n;
}

Task<bool> Connection::drain_body() {
  char scratch[8192];
  std::size_t total = 0;
  while (!parser().is_done()) {
    const std::size_t n = co_await read(scratch, sizeof scratch);
    total += n;
    if (n == 0 || total > kDrainLimit) co_return parser().is_done();
  }
  co_return true;
}

Task<void> Connection::refuse(std::string_view status) {
  std::string answer = "HTTP/1.1 ";
  answer.append(status)
      .append("\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n")
      .append(status);
  co_await write(answer);
  co_await linger_close();
}

void Connection::release_long_head() {
  if (head_size_ <= kKeptHeadStorage) return;
  Request fresh;
  fresh.remote_addr = std::move(request_.remote_addr);
  std::swap(request_, fresh);  // assigning would keep the strings' storage
  if (buffer_.size() == 0 && !reading_into_block()) buffer_.shrink_to_fit();
  long_heads_ = false;  // the next head is read as a short one first
}

// Closing with unread input makes the kernel send a reset that can destroy the answer before
// the client reads it: stop sending, then discard input for a moment.
Task<void> Connection::linger_close() {
  close_write();
  asio::basic_waitable_timer<std::chrono::steady_clock,
                             asio::wait_traits<std::chrono::steady_clock>, Executor>
      timer(socket_.get_executor(), std::chrono::milliseconds(500));
  timer.async_wait([this](error_code ec) {
    if (!ec) socket_.close(ec);
  });
  // A read ahead is the first of the discarded reads.
  error_code ec;
  if (ahead_.pending()) ec = co_await settle_ahead();
  char scratch[8192];
  while (!ec && !ended_) {
    std::tie(ec, std::ignore) =
        co_await socket_.async_read_some(asio::buffer(scratch), asio::as_tuple(use_task));
  }
  timer.cancel();
}

Task<void> Connection::run() {
  error_code ec;
  const auto peer = socket_.remote_endpoint(ec);
  if (ec) co_return;
  request_.remote_addr = endpoint_text(peer);
  while (co_await read_head()) {
    const Answering answering(gauge_.answering);
    const bool draining = gauge_.draining->load(std::memory_order_relaxed);
    if (!parser().is_done()) request_.body = this;
    writer_.reset(request_, parser().keep_alive() && !draining);
    writer_.awaiting_continue(parser().expects_continue() && !parser().is_done());
    try {
      co_await handler_(writer_, request_);
    } catch (const AbortHandler&) {
      co_return;
    } catch (const boost::system::system_error&) {
      co_return;  // the client went away
    } catch (const std::exception& e) {
      // A failing handler loses only its own connection.
      textlog::print("http: panic serving " + request_.remote_addr + ": " + e.what());
      co_return;
    }
    if (writer_.hijacked()) co_return;
    co_await writer_.finish();
    // A body left unread is skipped; its scratch space is taken only then.
    if (!writer_.keep_alive() || gauge_.draining->load(std::memory_order_relaxed) ||
        (!parser().is_done() && !co_await drain_body())) {
      co_await linger_close();
      co_return;
    }
    release_long_head();
  }
}

}  // namespace

Task<std::optional<Socket>> serve_connection(Socket socket, const Handler& handler,
                                             ConnectionGauge& gauge) {
  Connection connection(std::move(socket), handler, gauge);
  try {
    co_await connection.run();
  } catch (const std::exception&) {
    // The peer went away or broke the protocol; nothing is left to answer.
    co_return std::nullopt;
  }
  if (connection.parked()) co_return std::move(connection.socket());
  co_return std::nullopt;
}

}  // namespace quorvin::net
