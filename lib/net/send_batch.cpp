/*
 * Queues socket writes together with the coroutines awaiting them and carries them out in one
 * posted handler. The first send into an empty queue posts that handler, which makes the writes
 * and then resumes the waiters. What those send next enters the emptied queue and posts a handler
 * of its own.
 */
#include "lib/net/send_batch.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace quorvin::net {

namespace asio = boost::asio;
using boost::system::error_code;

SendBatch::SendBatch(asio::execution_context& context)
    : service(context), executor_(static_cast<asio::io_context&>(context).get_executor()) {}

SendBatch& SendBatch::of(const Executor& executor) {
  return asio::use_service<SendBatch>(executor.context());
}

Task<bool> SendBatch::send(Socket& socket, std::span<const asio::const_buffer> buffers,
                           std::size_t& sent, error_code& ec) {
  return asio::async_initiate<const asio::use_awaitable_t<Executor>&, void(bool)>(
      [this, &socket, buffers, &sent, &ec](Waiter waiter) {
        if (pending_.empty()) post_flush();
        pending_.push_back({&socket, buffers, &sent, &ec, std::move(waiter)});
      },
      use_task);
}

// Behind the completions the loop already holds, so it runs once they have.
void SendBatch::post_flush() {
  asio::post(executor_, [this] { flush(); });
}

void SendBatch::flush() {
  // With 17 requests under way the first flush only posts itself again; waited_ lets the second
  // through, so a batch waits once at most.
  if (!waited_ && under_way() > kBusy) {
    waited_ = true;
    post_flush();
    return;
  }
  waited_ = false;
  // What the resumed coroutines send next belongs to the next batch.
  flushing_.swap(pending_);
  for (auto& p : flushing_) p.done = write_now(*p.socket, p.buffers, *p.sent, *p.ec);
  for (auto& p : flushing_) std::move(p.waiter)(p.done);
  flushing_.clear();
}

void SendBatch::shutdown() {
  flushing_.clear();
  pending_.clear();
}

}  // namespace quorvin::net
