#pragma once
// A clock for tests that moves only when told, and can run code at the moment it is read.
#include <chrono>
#include <functional>
#include <utility>

namespace quorvin {

struct FakeClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<FakeClock>;
  struct State {
    time_point now{std::chrono::hours(1000)};
    std::function<void()> onNextRead;
  };

  State* state;
  time_point now() const {
    if (state->onNextRead) std::exchange(state->onNextRead, nullptr)();
    return state->now;
  }
};

}  // namespace quorvin
