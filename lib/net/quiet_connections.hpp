#pragma once
// The connections of one I/O thread that wait for their client's next request. A sweep once a
// period cancels the wait of those that have waited through a whole period: they then give up
// their frames and buffers and wait with their socket alone (see serve_connection).
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <optional>

#include "lib/net/socket.hpp"

namespace quorvin::net {

class QuietConnections : public boost::asio::execution_context::service {
 public:
  using key_type = QuietConnections;
  static inline boost::asio::execution_context::id id;
  // Short, so that a burst of new connections never holds many frames at once: the
  // allocator keeps the pages of freed frames, and the resident size follows the peak. Clients
  // that send their next request at once are never parked.
  static constexpr auto kPeriod = std::chrono::milliseconds(100);

  // A waiting connection's place in the list.
  struct Waiter {
    Socket* socket = nullptr;
    Waiter* prev = nullptr;
    Waiter* next = nullptr;
    unsigned period = 0;  // the sweep period the wait started in
    bool linked = false;
    bool parked = false;  // the sweep cancelled the wait
  };

  explicit QuietConnections(boost::asio::execution_context& context);
  static QuietConnections& of(const Executor& executor);

  // Around one wait for the client: `waiter` must stay put until stop().
  void start(Waiter& waiter, Socket& socket);
  void stop(Waiter& waiter);

 private:
  void shutdown() override;
  void sweep();
  void arm();

  Waiter head_;  // sentinel: head_.next is the longest waiting
  unsigned period_ = 0;
  bool sweeping_ = false;
  std::optional<boost::asio::steady_timer> timer_;
  boost::asio::io_context& context_;
};

}  // namespace quorvin::net
