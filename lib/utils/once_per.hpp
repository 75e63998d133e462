#pragma once
// Says yes once per interval, to any number of threads: for log records that a client can
// cause on every request, so that a flood of them writes one record an interval.
#include <atomic>
#include <chrono>
#include <limits>
#include <utility>

namespace quorvin::utils {

template <class Clock = std::chrono::steady_clock>
class OncePer {
 public:
  explicit OncePer(typename Clock::duration interval, Clock clock = Clock())
      : clock_(std::move(clock)), interval_(interval) {}

  // True for the first call, then for the first call once `interval` has passed since the
  // last true.
  bool Due() {
    const auto now = clock_.now().time_since_epoch().count();
    auto next = next_.load(std::memory_order_relaxed);
    while (now >= next) {
      if (next_.compare_exchange_weak(next, now + interval_.count(), std::memory_order_relaxed)) {
        return true;
      }
    }
    return false;
  }

 private:
  Clock clock_;
  const typename Clock::duration interval_;
  std::atomic<typename Clock::rep> next_{std::numeric_limits<typename Clock::rep>::min()};
};

}  // namespace quorvin::utils
