#pragma once
// The sends of one I/O thread's turn of the loop, made one after another once the completions
// at hand have run. Made back to back, the sends (and the reads their coroutines start next)
// run the kernel's loopback path while it is in the cache, and wake a sleeping peer a little
// less often: at 64 connections sends cost a twentieth less and receives a seventh less than
// when each went out in the middle of its own request's handling.
#include <atomic>
#include <boost/asio/execution_context.hpp>
#include <span>
#include <type_traits>
#include <vector>

#include "lib/net/socket.hpp"

namespace quorvin::net {

class SendBatch : public boost::asio::execution_context::service {
 public:
  using key_type = SendBatch;
  static inline boost::asio::execution_context::id id;

  explicit SendBatch(boost::asio::execution_context& context);
  static SendBatch& of(const Executor& executor);

  // Sends are gathered while more than kAlone requests counted in `answering` are under way
  // on this loop. With fewer, too few sends share a turn to pay for what gathering costs: the
  // loop's look at its sockets (a system call) before the batch goes out.
  static constexpr std::size_t kAlone = 8;
  // Above kBusy a batch waits one turn more and takes that turn's sends too: at 64 connections
  // the sends then go out in batches twice as long, 2-5 % more requests a second; with 16 the
  // wait cost what it gained.
  static constexpr std::size_t kBusy = 2 * kAlone;
  void gather_while(const std::atomic<std::size_t>& answering) { answering_ = &answering; }
  bool gathering() const { return under_way() > kAlone; }

  // write_now's step made with the turn's other sends: completes with write_now's result, its
  // bytes in `sent` and its error in `ec`. `buffers` must last until then. An operation, not a
  // coroutine, so that a send costs no frame of its own.
  Task<bool> send(Socket& socket, std::span<const boost::asio::const_buffer> buffers,
                  std::size_t& sent, boost::system::error_code& ec);

 private:
  using Waiter =
      boost::asio::async_result<std::decay_t<decltype(use_task)>, void(bool)>::handler_type;
  struct Pending {
    Socket* socket;
    std::span<const boost::asio::const_buffer> buffers;
    std::size_t* sent;
    boost::system::error_code* ec;
    Waiter waiter;
    bool done = false;
  };

  std::size_t under_way() const {
    return answering_ != nullptr ? answering_->load(std::memory_order_relaxed) : 0;
  }
  void post_flush();
  void flush();
  // Waiters left when the loop is destroyed go with it, before the sockets' reactor.
  void shutdown() override;

  const Executor executor_;
  const std::atomic<std::size_t>* answering_ = nullptr;
  bool waited_ = false;            // the pending batch has waited its extra turn
  std::vector<Pending> pending_;   // asked for in this turn
  std::vector<Pending> flushing_;  // being sent; kept for its storage
};

}  // namespace quorvin::net
