/*
 * Checks that one OncePer shared by eight threads answers yes to a single call per interval, using
 * a fake clock moved by hand between bursts.
 */
#include "lib/utils/once_per.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/fake_clock.hpp"

namespace quorvin::utils {
namespace {

using namespace std::chrono_literals;

TEST(OncePer, YesOnceAnIntervalAcrossThreads) {
  FakeClock::State clock;
  OncePer<FakeClock> perMinute(1min, FakeClock{&clock});
  std::atomic<int> yes{0};
  auto burst = [&] {
    std::vector<std::thread> threads;
    threads.reserve(8);
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 1000; ++i) yes += perMinute.Due() ? 1 : 0;
      });
    }
    for (std::thread& t : threads) t.join();
    // Reading and zeroing in one step makes each burst count from 0; the joins above ensure that
    // all 8000 calls are in.
    return yes.exchange(0);
  };
  EXPECT_EQ(burst(), 1);  // the first call of all
  clock.now += 59s;
  EXPECT_EQ(burst(), 0);
  clock.now += 1s;
  EXPECT_EQ(burst(), 1);
  clock.now += 10min;
  EXPECT_EQ(burst(), 1);  // a long quiet spell is no credit for several
}

}  // namespace
}  // namespace quorvin::utils
