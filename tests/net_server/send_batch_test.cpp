// Gathered sends on real loopback connections, in a loop made as the server makes its own.
#include "lib/net/send_batch.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <memory>
#include <string>
#include <vector>

#include "tests/net_server/loopback.hpp"

namespace quorvin::net {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// A connected pair: `socket` on the loop under test, `peer` read synchronously.
struct Pair {
  Pair(asio::io_context& io, asio::io_context& peer_io) : socket(io.get_executor()), peer(peer_io) {
    connect_pair(socket, peer);
    make_non_blocking(socket);
  }
  std::size_t waiting() { return peer.available(); }
  Socket socket;
  Tcp::socket peer;
};

class SendBatchTest : public ::testing::Test {
 protected:
  SendBatchTest() { batch_.gather_while(answering_); }

  // Sends `text` on `pair` through the batch; `seen` gets the outcome.
  void spawn_send(Pair& pair, const std::string& text, std::vector<std::string>& seen) {
    asio::co_spawn(
        io_,
        [](SendBatch& batch, Pair& pair, std::string text,
           std::vector<std::string>& seen) -> Task<void> {
          const asio::const_buffer buffer = asio::buffer(text);
          std::size_t sent = 0;
          error_code ec;
          const bool done = co_await batch.send(pair.socket, {&buffer, 1}, sent, ec);
          seen.push_back(text.substr(0, 8) + ": " + (done ? "done" : "not done") + ", sent " +
                         std::to_string(sent) + (ec ? ", " + ec.message() : ""));
        }(batch_, pair, text, seen),
        asio::detached);
  }

  asio::io_context io_{BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO};
  asio::io_context peer_io_;
  std::atomic<std::size_t> answering_{SendBatch::kAlone + 1};
  SendBatch& batch_ = SendBatch::of(io_.get_executor());
};

// Sends asked for in one turn wait for the completions already queued (here the look at the
// peers), then go out one after another, each coroutine resumed with its own outcome: a socket
// that closed meanwhile takes nothing, as write_now reports it.
TEST_F(SendBatchTest, SendsOfOneTurnGoOutAfterIt) {
  EXPECT_TRUE(batch_.gathering());
  Pair first(io_, peer_io_), second(io_, peer_io_), closed(io_, peer_io_);
  closed.socket.close();
  std::vector<std::string> seen;
  // From the loop's thread each coroutine runs at once up to its send.
  asio::post(io_, [&] {
    asio::post(io_, [&] {
      seen.push_back("peers have " + std::to_string(first.waiting() + second.waiting()));
    });
    spawn_send(first, "one", seen);
    spawn_send(second, "two", seen);
    spawn_send(closed, "three", seen);
  });
  io_.run();
  EXPECT_EQ(seen, (std::vector<std::string>{"peers have 0", "one: done, sent 3",
                                            "two: done, sent 3", "three: not done, sent 0"}));
  EXPECT_EQ(first.waiting(), 3u);
  EXPECT_EQ(second.waiting(), 3u);
}

// With many requests under way a batch waits one turn more: a send asked for in the next turn
// goes out with it, before the first sender resumes.
TEST_F(SendBatchTest, ABusyLoopsBatchTakesTheNextTurnsSends) {
  answering_ = SendBatch::kBusy + 1;
  Pair first(io_, peer_io_), second(io_, peer_io_);
  std::vector<std::string> seen;
  asio::post(io_, [&] {
    asio::co_spawn(
        io_,
        [](SendBatch& batch, Pair& first, Pair& second) -> Task<std::size_t> {
          const asio::const_buffer buffer = asio::buffer("one", 3);
          std::size_t sent = 0;
          error_code ec;
          co_await batch.send(first.socket, {&buffer, 1}, sent, ec);
          co_return second.waiting();
        }(batch_, first, second),
        [&](const std::exception_ptr&, std::size_t other) {
          seen.push_back("one resumed, the other peer has " + std::to_string(other));
        });
    asio::post(io_, [&] { spawn_send(second, "two", seen); });  // the next turn
  });
  io_.run();
  EXPECT_EQ(seen,
            (std::vector<std::string>{"one resumed, the other peer has 3", "two: done, sent 3"}));
}

// A send the socket cannot take whole reports what went, for the caller to wait with the rest.
TEST_F(SendBatchTest, ReportsAPartialSend) {
  Pair pair(io_, peer_io_);
  pair.socket.set_option(asio::socket_base::send_buffer_size(4096));
  const std::string big(std::size_t{16} << 20, 'x');
  std::vector<std::string> seen;
  spawn_send(pair, big, seen);
  io_.run();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].starts_with("xxxxxxxx: not done, sent ")) << seen[0];
  EXPECT_NE(seen[0], "xxxxxxxx: not done, sent 0");
}

// A loop destroyed while a send waits for its turn frees the waiting coroutine (the sanitizer
// build would report it leaked).
TEST(SendBatch, LoopDestroyedWhileWaiting) {
  auto io = std::make_unique<asio::io_context>(BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO);
  Acceptor acceptor(io->get_executor(), {asio::ip::make_address("127.0.0.1"), 0});
  asio::io_context peer_io;
  Tcp::socket peer(peer_io);
  peer.connect(acceptor.local_endpoint());
  std::atomic<std::size_t> answering{SendBatch::kAlone + 1};
  SendBatch::of(io->get_executor()).gather_while(answering);
  auto alive = std::make_shared<int>();
  bool asked = false;
  asio::co_spawn(
      *io,
      // Everything in parameters: a capture would live in the lambda, gone before the frame.
      [](Socket socket, std::shared_ptr<int> /*held*/, bool* asked) -> Task<void> {
        make_non_blocking(socket);
        const asio::const_buffer buffer = asio::buffer("x", 1);
        std::size_t sent = 0;
        error_code ec;
        *asked = true;
        co_await SendBatch::of(socket.get_executor()).send(socket, {&buffer, 1}, sent, ec);
        ADD_FAILURE() << "the loop never ran the batch";
      }(acceptor.accept(), alive, &asked),
      asio::detached);
  const std::weak_ptr<int> frame = std::exchange(alive, nullptr);
  while (!asked && io->run_one() > 0) {
  }
  ASSERT_TRUE(asked);
  EXPECT_FALSE(frame.expired());
  acceptor.close();
  io.reset();  // the batch still to go out
  EXPECT_TRUE(frame.expired());
  EXPECT_EQ(peer.available(), 0u);
}

}  // namespace
}  // namespace quorvin::net
