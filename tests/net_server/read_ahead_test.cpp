// The read ahead on a real loopback connection, in a loop made as the server makes its own.
#include "lib/net/read_ahead.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <optional>

#include "tests/net_server/loopback.hpp"

namespace quorvin::net {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using namespace std::chrono_literals;

class ReadAheadTest : public ::testing::Test {
 protected:
  ReadAheadTest() { connect_pair(socket_, peer_); }

  void send(std::string_view bytes) { asio::write(peer_, asio::buffer(bytes)); }

  // Turns the loop for a while with nothing asked of the socket: the reactor sees whatever came.
  void turn_loop() {
    asio::steady_timer timer(io_, 20ms);
    timer.async_wait([](error_code) {});
    io_.run_for(40ms);  // a read ahead waiting would keep run() going
    io_.restart();
  }

  // The bytes the pending read got, or nullopt when it is still waiting after a second.
  std::optional<std::string> settle() {
    std::optional<std::string> got;
    asio::co_spawn(
        io_,
        [&]() -> Task<void> {
          const auto [ec, n] = co_await ahead_.settle();
          got = ec ? "error: " + ec.message() : std::string(room_.data(), n);
        },
        asio::detached);
    io_.run_for(1s);
    io_.restart();
    return got;
  }

  void start(std::size_t room) { ahead_.start(asio::buffer(room_.data(), room)); }

  asio::io_context io_{BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO};
  asio::io_context peer_io_;
  Tcp::socket peer_{peer_io_};
  Socket socket_{io_.get_executor()};
  ReadAhead ahead_{socket_};
  std::array<char, 64> room_{};
};

// A receive that filled its room may have left bytes behind, and one that did not may be
// followed by bytes the reactor saw while nothing was asked: the next read ahead gets them
// either way, without waiting for more.
TEST_F(ReadAheadTest, LeavesNoBytesBehind) {
  send("abcdefgh");
  turn_loop();
  start(4);
  EXPECT_EQ(settle(), "abcd");
  start(64);
  EXPECT_EQ(settle(), "efgh");

  send("ij");
  turn_loop();
  start(64);
  EXPECT_EQ(settle(), "ij");

  start(64);
  send("kl");
  EXPECT_EQ(settle(), "kl");
}

// The end of the stream may come with the last bytes, before the receive that reads them: that
// receive gets the bytes, and the next read ahead the end, though nothing more comes.
TEST_F(ReadAheadTest, EndOfStreamBehindTheLastBytesIsSeen) {
  send("last");
  peer_.shutdown(Tcp::socket::shutdown_send);
  turn_loop();
  start(64);
  EXPECT_EQ(settle(), "last");
  start(64);
  EXPECT_EQ(settle(), "error: " + error_code(asio::error::eof).message());
}

// The peer closing is the watch's news; a read called off by the connection itself is not.
TEST_F(ReadAheadTest, ReportsThePeerGoneButNotItsOwnCancel) {
  auto watch = ahead_.start(asio::buffer(room_));
  int told = 0;
  watch->on_gone = [&told] { ++told; };
  socket_.cancel();
  EXPECT_EQ(settle(), "error: " + error_code(asio::error::operation_aborted).message());
  EXPECT_FALSE(watch->gone);

  watch = ahead_.start(asio::buffer(room_));
  watch->on_gone = [&told] { ++told; };
  peer_.close();
  EXPECT_EQ(settle(), "error: " + error_code(asio::error::eof).message());
  EXPECT_TRUE(watch->gone);
  EXPECT_EQ(told, 1);
}

// A loop destroyed while a connection waits on its read ahead frees the connection and the read
// (the sanitizer build would report either leaked).
TEST(ReadAhead, LoopDestroyedWhileWaiting) {
  auto io = std::make_unique<asio::io_context>(BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO);
  Acceptor acceptor(io->get_executor(), {asio::ip::make_address("127.0.0.1"), 0});
  asio::io_context peer_io;
  Tcp::socket peer(peer_io);
  peer.connect(acceptor.local_endpoint());
  std::weak_ptr<ClientWatch> watch;
  auto alive = std::make_shared<int>();
  asio::co_spawn(
      *io,
      // Everything in parameters: a capture would live in the lambda, gone before the frame.
      [](Socket socket, std::shared_ptr<int> /*held*/,
         std::weak_ptr<ClientWatch>* watch) -> Task<void> {
        std::array<char, 16> room{};
        ReadAhead ahead(socket);
        *watch = ahead.start(asio::buffer(room));
        co_await ahead.settle();
        ADD_FAILURE() << "the peer sent nothing";
      }(acceptor.accept(), alive, &watch),
      asio::detached);
  io->poll();
  EXPECT_FALSE(watch.expired());
  const std::weak_ptr<int> connection = std::exchange(alive, nullptr);
  acceptor.close();
  io.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(connection.expired());
}

}  // namespace
}  // namespace quorvin::net
