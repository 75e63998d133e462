#include "lib/net/read_ahead.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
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
  std::optional<asio::async_result<std::decay_t<decltype(use_task)>, void(Result)>::handler_type>
      waiter;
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
    std::move(resume)(Result(ec, got));
  });
  return state_;
}

bool ReadAhead::done() const { return state_ && state_->done; }

Task<ReadAhead::Result> ReadAhead::settle() {
  // While this waits only the read holds the state, as the state holds the waiting coroutine:
  // a read that never completes (its loop destroyed) then frees both.
  return asio::async_initiate<const asio::use_awaitable_t<Executor>&, void(Result)>(
      [taken = std::exchange(state_, nullptr)](auto handler) mutable {
        // Out of the initiation, which the wait's own frame keeps.
        const auto state = std::move(taken);
        if (!state->done) {
          state->waiter.emplace(std::move(handler));
          return;
        }
        // Completed before it was asked for: handed over from the loop, as a completion
        // inside its own initiation would resume the coroutine on this stack.
        const auto executor = asio::get_associated_executor(handler);
        asio::post(executor, [handler = std::move(handler),
                              result = Result(state->ec, state->got)]() mutable {
          std::move(handler)(result);
        });
      },
      use_task);
}

}  // namespace quorvin::net
