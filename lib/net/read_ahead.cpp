#include "lib/net/read_ahead.hpp"

#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#include <boost/asio/detail/socket_ops.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <type_traits>

namespace quorvin::net {

namespace asio = boost::asio;
namespace detail = boost::asio::detail;
using boost::system::error_code;

static_assert(std::is_same_v<detail::reactor, detail::epoll_reactor>,
              "the read ahead is a receive queued on Asio's epoll reactor");

namespace {

// The socket's registration with its reactor, which Asio keeps in the socket's protected state.
struct SocketAccess : Socket {
  using Socket::impl_;
};

}  // namespace

// The read is a receive queued on the reactor directly. Asio's own tells the reactor that the
// socket is empty only when it read the end of the stream; this one says so too when it got less
// than it had room for, so that the socket's next read waits for readiness instead of first
// trying a receive that finds nothing: one system call a proxied request, on each side. Bytes
// that come after it raise a readiness event of their own.
//
// Shared with the watchers, which may hold it after the connection is gone; small, as every
// connection waiting for its peer's next bytes holds one (a client's until it parks). While
// queued, the receive holds it too, until it completes or its loop is destroyed.
struct ReadAhead::State : ClientWatch, detail::reactor_op {
  State(detail::socket_type socket, asio::mutable_buffer into)
      : reactor_op(error_code(), &perform, &complete), socket(socket), into(into) {}

  static status perform(reactor_op* base);
  // `owner` is null when the loop is destroyed with the receive still queued.
  static void complete(void* owner, detail::operation* base, const error_code& /*ec*/,
                       std::size_t /*bytes*/);

  detail::socket_type socket;
  asio::mutable_buffer into;
  std::shared_ptr<State> queued;
  bool ended = false;
  // settle(), when it came first, held as the coroutine's own handler type: wrapping it in a
  // type-erased handler cost an allocation and an indirect call on every wait.
  std::optional<asio::async_result<std::decay_t<decltype(use_task)>, void()>::handler_type> waiter;
};

detail::reactor_op::status ReadAhead::State::perform(reactor_op* base) {
  auto* self = static_cast<State*>(base);
  if (!detail::socket_ops::non_blocking_recv1(self->socket, self->into.data(), self->into.size(), 0,
                                              true, self->ec_, self->bytes_transferred_))
    return not_done;
  if (self->ec_ || self->bytes_transferred_ < self->into.size()) return done_and_exhausted;
  return done;
}

void ReadAhead::State::complete(void* owner, detail::operation* base, const error_code& /*ec*/,
                                std::size_t /*bytes*/) {
  const auto state = std::move(static_cast<State*>(base)->queued);
  if (owner == nullptr) return;
  state->ended = true;
  // Cancelled means the connection is closing or parking, not gone.
  if (state->ec_ && state->ec_ != asio::error::operation_aborted) {
    state->gone = true;
    if (state->on_gone) std::exchange(state->on_gone, nullptr)();
  }
  auto& waiter = state->waiter;
  if (!waiter) return;
  auto resume = std::move(*waiter);
  waiter.reset();
  std::move(resume)();
}

ReadAhead::ReadAhead(Socket& socket)
    : socket_(socket),
      reactor_(asio::use_service<detail::reactor>(socket.get_executor().context())) {}

std::shared_ptr<ClientWatch> ReadAhead::start(asio::mutable_buffer into) {
  if (state_) return state_;
  make_non_blocking(socket_);
  auto& impl = (socket_.*(&SocketAccess::impl_)).get_implementation();
  state_ = std::make_shared<State>(impl.socket_, into);
  state_->queued = state_;
  reactor_.start_op(detail::reactor::read_op, impl.socket_, impl.reactor_data_, state_.get(), false,
                    true);
  return state_;
}

bool ReadAhead::done() const { return state_ && state_->ended; }

Task<std::tuple<error_code, std::size_t>> ReadAhead::settle() {
  auto state = std::exchange(state_, nullptr);
  if (!state->ended) {
    // While this waits only the receive holds the state, as the state holds this coroutine: a
    // receive that never completes (its loop destroyed) then frees both.
    const std::weak_ptr<State> waiting = std::exchange(state, nullptr);
    co_await asio::async_initiate<const asio::use_awaitable_t<Executor>&, void()>(
        [&waiting](auto handler) { waiting.lock()->waiter.emplace(std::move(handler)); }, use_task);
    state = waiting.lock();  // the receive's completion, which resumed this, still holds it
  }
  co_return std::tuple(state->ec_, state->bytes_transferred_);
}

}  // namespace quorvin::net
