// Lifetimes follow the monotonic clock: moving the wall clock a day ahead expires nothing.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>

#include "lib/decaymap/decaymap.hpp"

namespace {
std::atomic<long> wallOffsetSeconds{0};
}

// This definition takes the place of the C library's for the whole process, so every reader of
// CLOCK_REALTIME (std::chrono::system_clock included) sees the moved wall clock.
extern "C" int clock_gettime(clockid_t id, struct timespec* ts) {
  const int rc = static_cast<int>(syscall(SYS_clock_gettime, id, ts));
  if (rc == 0 && id == CLOCK_REALTIME) ts->tv_sec += wallOffsetSeconds.load();
  return rc;
}

namespace quorvin::decaymap {
namespace {

using namespace std::chrono_literals;

TEST(DecayMapWallClock, MovingTheWallClockADayAheadExpiresNothing) {
  const auto wallBefore = std::chrono::system_clock::now();
  DecayMap<std::string, int> map{16};
  map.Set("203.0.113.7", 7, 24h);

  wallOffsetSeconds = std::chrono::seconds(25h).count();
  ASSERT_GE(std::chrono::system_clock::now() - wallBefore, 25h);  // the move took effect
  EXPECT_EQ(map.Get("203.0.113.7"), std::make_pair(7, true));
  wallOffsetSeconds = 0;
}

}  // namespace
}  // namespace quorvin::decaymap
