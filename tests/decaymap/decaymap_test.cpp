#include "lib/decaymap/decaymap.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <shared_mutex>
#include <string>
#include <utility>

#include "tests/fake_clock.hpp"

namespace quorvin::decaymap {
namespace {

using namespace std::chrono_literals;

// Counts exclusive acquisitions, so tests can tell a read-only Get from one that removes.
struct CountingLock {
  static inline int exclusive = 0;
  std::shared_mutex m;
  void lock() {
    ++exclusive;
    m.lock();
  }
  void unlock() { m.unlock(); }
  void lock_shared() { m.lock_shared(); }
  void unlock_shared() { m.unlock_shared(); }
};

using Map = DecayMap<std::string, int, FakeClock, CountingLock>;

class DecayMapTest : public testing::Test {
 protected:
  void SetUp() override { CountingLock::exclusive = 0; }
  void advance(FakeClock::duration d) { clock.now += d; }
  int exclusiveSinceLastCall() { return std::exchange(CountingLock::exclusive, 0); }

  FakeClock::State clock;
  Map map{1000, FakeClock{&clock}};
};

TEST_F(DecayMapTest, MissReturnsZeroWithoutExclusiveLock) {
  EXPECT_EQ(map.Get(std::string("203.0.113.7")), std::make_pair(0, false));
  EXPECT_EQ(map.Get(std::string_view("203.0.113.7")), std::make_pair(0, false));
  EXPECT_EQ(exclusiveSinceLastCall(), 0);
}

TEST_F(DecayMapTest, SetReplacesValueAndExpiry) {
  map.Set("k", 7, 24h);
  EXPECT_EQ(map.Get("k"), std::make_pair(7, true));

  map.Set("k", 8, 1s);  // shorter lifetime than the entry it replaces
  EXPECT_EQ(map.Get("k"), std::make_pair(8, true));
  advance(2s);
  EXPECT_EQ(map.Get("k"), std::make_pair(0, false));

  map.Set("k", 9, 1h);  // over a dead entry
  EXPECT_EQ(map.Get("k"), std::make_pair(9, true));
}

TEST_F(DecayMapTest, SetIfAbsentKeepsALiveEntryAndReplacesADeadOne) {
  EXPECT_EQ(map.SetIfAbsent("k", 1, 10s), std::make_pair(1, true));
  EXPECT_EQ(map.SetIfAbsent("k", 2, 1h), std::make_pair(1, false));
  advance(10s);  // still live at its expiry instant
  EXPECT_EQ(map.SetIfAbsent("k", 3, 1h), std::make_pair(1, false));
  advance(1ns);
  EXPECT_EQ(map.SetIfAbsent("k", 4, 1h), std::make_pair(4, true));
  advance(59min);
  EXPECT_EQ(map.Get("k"), std::make_pair(4, true));  // with the lifetime it was stored with
}

TEST_F(DecayMapTest, EntryLivesUntilItsExpiryInstantThenLeaves) {
  map.Set("k", 7, 10s);
  advance(10s);
  EXPECT_EQ(map.Get("k"), std::make_pair(7, true));
  exclusiveSinceLastCall();

  advance(1ns);
  EXPECT_EQ(map.Get("k"), std::make_pair(0, false));
  EXPECT_EQ(exclusiveSinceLastCall(), 1);  // the removal
  EXPECT_EQ(map.Get("k"), std::make_pair(0, false));
  EXPECT_EQ(exclusiveSinceLastCall(), 0);  // nothing left to remove
}

TEST_F(DecayMapTest, ZeroAndNegativeLifetimes) {
  struct Case {
    FakeClock::duration ttl, later;
    bool found;
  } cases[] = {
      {0s, 0s, true},  // read at its expiry instant
      {0s, 1ns, false}, {0s, 24h, false}, {-1ns, 0s, false}, {-24h, 0s, false},
  };
  for (const Case& c : cases) {
    map.Set("k", 7, c.ttl);
    advance(c.later);
    EXPECT_EQ(map.Get("k").second, c.found)
        << "ttl " << c.ttl.count() << " later " << c.later.count();
  }
}

TEST_F(DecayMapTest, FreshEntryStoredBetweenTheLockPhasesSurvives) {
  map.Set("k", 1, 1s);
  advance(2s);
  // Get reads the clock after releasing the shared lock and before taking the exclusive one:
  // another writer gets in exactly there.
  clock.onNextRead = [&] { map.Set("k", 2, 1h); };
  EXPECT_EQ(map.Get("k"), std::make_pair(0, false));  // it met the dead entry
  EXPECT_EQ(map.Get("k"), std::make_pair(2, true));
}

// Values that count their living copies show how many entries the table holds.
struct Counted {
  static inline int alive = 0;
  int v = 0;
  Counted() { ++alive; }
  Counted(int v) : v(v) { ++alive; }  // NOLINT(google-explicit-constructor)
  Counted(const Counted& o) : v(o.v) { ++alive; }
  Counted& operator=(const Counted&) = default;
  ~Counted() { --alive; }
};

TEST(DecayMapReclaim, SetDropsDeadEntriesThatAreNeverAskedForAgain) {
  FakeClock::State clock;
  DecayMap<std::string, Counted, FakeClock> map{1 << 20, FakeClock{&clock}};
  constexpr int n = 1000;
  for (int i = 0; i < n; ++i) map.Set("old" + std::to_string(i), i, 1s);
  clock.now += 2s;
  for (int i = 0; i < n; ++i) map.Set("new" + std::to_string(i), i, 1h);

  EXPECT_EQ(Counted::alive, n);  // the old ones are gone although no Get met them
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(map.Get("new" + std::to_string(i)).first.v, i);
    ASSERT_FALSE(map.Get("old" + std::to_string(i)).second);
  }
}

TEST(DecayMapReclaim, TableStaysNearTheLiveCountUnderEndlessDistinctKeys) {
  FakeClock::State clock;
  DecayMap<std::string, Counted, FakeClock> map{1 << 20, FakeClock{&clock}};
  // One new key per tick, each living 100 ticks: at most 101 are live at once.
  for (int i = 0; i < 100000; ++i) {
    map.Set(std::to_string(i), i, 100ns);
    clock.now += 1ns;
    ASSERT_LE(Counted::alive, 250) << "after " << i << " keys";
  }
  EXPECT_EQ(map.Get(std::to_string(99999)).first.v, 99999);
}

TEST(DecayMapBound, PastItsCapacityTheEntrySetLongestAgoLeaves) {
  FakeClock::State clock;
  DecayMap<std::string, Counted, FakeClock> map{3, FakeClock{&clock}};
  map.Set("a", 1, 24h);
  map.Set("b", 2, 1s);  // dies first, but was not set first
  map.Set("c", 3, 24h);
  map.Set("a", 4, 24h);  // a replacement: now the newest, and no entry leaves
  EXPECT_EQ(Counted::alive, 3);
  map.Set("d", 5, 24h);
  EXPECT_EQ(Counted::alive, 3);
  EXPECT_FALSE(map.Get("b").second);
  for (auto [key, value] : {std::pair{"a", 4}, {"c", 3}, {"d", 5}}) {
    EXPECT_EQ(map.Get(key).first.v, value) << key;
  }
  map.Set("e", 6, 24h);
  EXPECT_FALSE(map.Get("c").second);  // then the next oldest
  EXPECT_EQ(map.Get("a").first.v, 4);
}

TEST(DecayMapBound, EndlessDistinctLiveKeysStayWithinTheCapacity) {
  FakeClock::State clock;
  DecayMap<std::string, Counted, FakeClock> map{100, FakeClock{&clock}};
  for (int i = 0; i < 10000; ++i) map.Set(std::to_string(i), i, 24h);
  EXPECT_EQ(Counted::alive, 100);
  EXPECT_EQ(map.Get("9999").first.v, 9999);
  EXPECT_EQ(map.Get("9900").first.v, 9900);
  EXPECT_FALSE(map.Get("9899").second);
}

}  // namespace
}  // namespace quorvin::decaymap
