// Reads on a loop's sockets: a read that emptied the socket leaves the next one to the socket's
// next readiness event, while whatever a short read can leave behind without such an event (more
// bytes, the end of the stream, a reset, urgent data) is read at once.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "lib/net/socket.hpp"
#include "tests/net_server/loopback.hpp"

namespace quorvin::net {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using namespace std::chrono_literals;

std::string failure(const error_code& ec) { return "error: " + ec.message(); }

// A connected pair: `socket_` on a loop made as the server makes its own, `peer_` used
// synchronously.
class LoopbackReads {
 public:
  LoopbackReads() : socket_(io_.get_executor()), peer_(peer_io_) {
    connect_pair(socket_, peer_);
    make_non_blocking(socket_);
  }

  // Starts a read of up to `size` bytes; `finish` runs the loop until it completes (or a second
  // passes, which leaves the result empty).
  void start_read(std::size_t size) {
    buffer_.assign(size, '\0');
    result_.reset();
    socket_.async_read_some(asio::buffer(buffer_), [this](error_code ec, std::size_t n) {
      result_ = ec ? failure(ec) : buffer_.substr(0, n);
    });
  }
  std::optional<std::string> finish() {
    io_.restart();
    io_.run_for(1s);
    return result_;
  }
  std::optional<std::string> read(std::size_t size) {
    start_read(size);
    return finish();
  }
  // Lets the loop take the socket's readiness event with no read waiting: a timer due at once
  // makes it look at its sockets.
  void turn_loop() {
    asio::steady_timer timer(io_, 0ms);
    timer.async_wait([](error_code) {});
    io_.restart();
    io_.run();
  }

  // The peer sends `text` (as urgent data when asked), and it has all reached the socket under
  // test on return.
  void arrives(const std::string& text, int flags = 0) {
    ASSERT_EQ(::send(peer_.native_handle(), text.data(), text.size(), flags),
              static_cast<ssize_t>(text.size()));
    int unacknowledged = 1;
    while (ioctl(peer_.native_handle(), SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0) {
      std::this_thread::sleep_for(1ms);
    }
  }
  // The peer ends its side, or resets the connection, and the socket under test has taken that
  // on return.
  void peer_ends() {
    peer_.shutdown(Tcp::socket::shutdown_send);
    wait_for_state(TCP_CLOSE_WAIT);
  }
  void peer_resets() {
    peer_.set_option(asio::socket_base::linger(true, 0));
    peer_.close();
    wait_for_state(TCP_CLOSE);
  }
  void wait_for_state(int state) {
    tcp_info info{};
    socklen_t size = sizeof info;
    while (getsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
           info.tcpi_state != state) {
      std::this_thread::sleep_for(1ms);
    }
  }
  // What is still in the socket under test, looked at without taking it.
  std::string unread() {
    char data[64];
    const ssize_t n = ::recv(socket_.native_handle(), data, sizeof data, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : "";
  }

 private:
  asio::io_context io_{BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO};
  asio::io_context peer_io_;
  Socket socket_;
  Tcp::socket peer_;
  std::string buffer_;
  std::optional<std::string> result_;
};

// After a read that emptied the socket, starting the next read does not receive at once (the
// bytes stay in the socket until the loop runs), and the next read still gets what came
// meanwhile, and then the end of the stream. The first read waits in the loop before its bytes
// come, so that the loop takes their event with it, as on the hot path.
TEST(DrainedRead, AReadThatEmptiedTheSocketWaitsForItsNextEvent) {
  LoopbackReads t;
  t.start_read(64);
  t.arrives("first");
  EXPECT_EQ(t.finish(), "first");
  t.arrives("second");
  t.start_read(64);
  EXPECT_EQ(t.unread(), "second");
  EXPECT_EQ(t.finish(), "second");
  t.peer_ends();
  EXPECT_EQ(t.read(64), failure(asio::error::eof));
}

// What one readiness event announced and the first read left behind brings no new event: bytes
// beyond a full buffer, the end of the stream, a reset, or the bytes after urgent data (a read
// stops at it, and the urgent byte itself is out of band). The next read takes it at once,
// whether the first read waited for the event or the loop had taken the event before it.
TEST(DrainedRead, WhatAReadLeftBehindIsReadNext) {
  struct Case {
    const char* name;
    std::size_t first_size;
    void (*leave)(LoopbackReads&);
    std::string first, next;
  };
  const Case cases[] = {
      {"bytes beyond a full buffer", 4, [](LoopbackReads& t) { t.arrives("last"); }, "abcd",
       "last"},
      {"the end of the stream", 64, [](LoopbackReads& t) { t.peer_ends(); }, "abcd",
       failure(asio::error::eof)},
      {"a reset", 64, [](LoopbackReads& t) { t.peer_resets(); }, "abcd",
       failure(asio::error::connection_reset)},
      {"urgent data", 64,
       [](LoopbackReads& t) {
         t.arrives("!", MSG_OOB);
         t.arrives("more");
       },
       "abcd", "more"},
  };
  for (const Case& c : cases) {
    for (const bool event_taken_first : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (event_taken_first ? ", event taken first" : ""));
      LoopbackReads t;
      if (!event_taken_first) t.start_read(c.first_size);
      t.arrives("abcd");
      c.leave(t);
      if (event_taken_first) {
        t.turn_loop();
        t.start_read(c.first_size);
      }
      EXPECT_EQ(t.finish(), c.first);
      EXPECT_EQ(t.read(64), c.next);
    }
  }
}

}  // namespace
}  // namespace quorvin::net
