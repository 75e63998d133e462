/*
 * Keeps waiting connections in a circular list around a sentinel and cancels the waits that
 * outlast a period. start() appends and arms the timer if it is idle; sweep() works from the head
 * and rearms only while waiters remain.
 */
#include "lib/net/quiet_connections.hpp"

namespace quorvin::net {

namespace asio = boost::asio;

QuietConnections::QuietConnections(asio::execution_context& context)
    : service(context), context_(static_cast<asio::io_context&>(context)) {
  head_.prev = head_.next = &head_;
}

QuietConnections& QuietConnections::of(const Executor& executor) {
  return asio::use_service<QuietConnections>(executor.context());
}

void QuietConnections::start(Waiter& waiter, Socket& socket) {
  waiter.socket = &socket;
  waiter.period = period_;
  waiter.parked = false;
  waiter.linked = true;
  waiter.prev = head_.prev;
  waiter.next = &head_;
  head_.prev->next = &waiter;
  head_.prev = &waiter;
  if (!sweeping_) arm();
}

void QuietConnections::stop(Waiter& waiter) {
  if (!waiter.linked) return;
  waiter.prev->next = waiter.next;
  waiter.next->prev = waiter.prev;
  waiter.linked = false;
}

// Waiters join at the tail, so those of earlier periods are at the head.
void QuietConnections::sweep() {
  sweeping_ = false;
  // A wait begun in period 5 survives the sweep that ends 5 and is cancelled by the next, so it
  // gets between one and two periods.
  while (head_.next != &head_ && head_.next->period != period_) {
    Waiter& waiter = *head_.next;
    // Unlinked first, so the owner's later stop() does nothing.
    stop(waiter);
    waiter.parked = true;
    boost::system::error_code ec;
    waiter.socket->cancel(ec);
  }
  ++period_;
  if (head_.next != &head_) arm();
}

void QuietConnections::arm() {
  sweeping_ = true;
  if (!timer_) timer_.emplace(context_);
  timer_->expires_after(kPeriod);
  timer_->async_wait([this](boost::system::error_code ec) {
    if (!ec) sweep();
  });
}

void QuietConnections::shutdown() { timer_.reset(); }

}  // namespace quorvin::net
