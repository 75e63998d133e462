#include "lib/net/read_ahead.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <type_traits>

namespace quorvin::net {

namespace asio = boost::asio;
using boost::system::error_code;

// Shared with the read's handler, which may run after the connection is gone; small, as every
// connection waiting for its peer's next bytes holds one (a client's until it parks).
struct ReadAhead::State : ClientWatch {
  error_code ec;
  std::size_t got = 0;
  bool done = false;
  // settle(), when it came first, held as the coroutine's own handler type: wrapping it in a
  // type-erased handler cost an allocation and an indirect call on every wait.
  std::optional<asio::async_result<std::decay_t<decltype(use_task)>, void()>::handler_type> waiter;
};

std::shared_ptr<ClientWatch> ReadAhead::start(asio::mutable_buffer into) {
  if (state_) return state_;
  state_ = std::make_shared<State>();
  socket_.async_read_some(into, [state = state_](error_code ec, std::size_t got) {
    state->ec = ec;
    state->got = got;
    state->done = true;
    // Cancelled means the connection is closing or parking, not gone.
    if (ec && ec != asio::error::operation_aborted) {
      state->gone = true;
      if (state->on_gone) std::exchange(state->on_gone, nullptr)();
    }
    if (!state->waiter) return;
    auto resume = std::move(*state->waiter);
    state->waiter.reset();
    std::move(resume)();
  });
  return state_;
}

bool ReadAhead::done() const { return state_ && state_->done; }

Task<std::tuple<error_code, std::size_t>> ReadAhead::settle() {
  auto state = std::exchange(state_, nullptr);
  if (!state->done) {
    // While this waits only the read holds the state, as the state holds this coroutine: a
    // read that never completes (its loop destroyed) then frees both.
    const std::weak_ptr<State> waiting = std::exchange(state, nullptr);
    co_await asio::async_initiate<const asio::use_awaitable_t<Executor>&, void()>(
        [&waiting](auto handler) { waiting.lock()->waiter.emplace(std::move(handler)); }, use_task);
    state = waiting.lock();  // the read's handler, which resumed this, still holds it
  }
  co_return std::tuple(state->ec, state->got);
}

}  // namespace quorvin::net
