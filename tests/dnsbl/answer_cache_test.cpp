/*
 * Checks how long lookup results are remembered and what the caller is told to act on. Remember
 * takes a result and returns the answer in force, together with whether this is a failure to
 * report; Get returns the stored answer and whether there is one. Time moves only when a test
 * changes the fake clock, so both sides of an expiry can be tested to the nanosecond.
 */
#include "lib/dnsbl/answer_cache.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/fake_clock.hpp"

namespace quorvin::dnsbl {
namespace {

using namespace std::chrono_literals;

Address addressOf(const std::string& text) { return ParseAddr(text).value(); }

// The error is what makes this a failure. The same response without an error is an answer and is
// kept for a day.
const LookupResult kFailed{DroneBLResponse::Unknown,
                           Error::New("lookup 1.2.0.192.dnsbl.dronebl.org: i/o timeout")};

TEST(AnswerCache, FailuresCountAsNotListedForAMinuteAnswersForADay) {
  struct Case {
    const char* name;
    LookupResult looked;
    DroneBLResponse actOn;
    FakeClock::duration kept;
  } cases[] = {
      {"failed lookup", kFailed, DroneBLResponse::AllGood, 1min},
      {"not listed", {DroneBLResponse::AllGood, {}}, DroneBLResponse::AllGood, 24h},
      {"listed", {DroneBLResponse::IRCDrone, {}}, DroneBLResponse::IRCDrone, 24h},
      // An answer whose code happens to be 255 is a listing, not a failure.
      {"listed as 255", {DroneBLResponse::Unknown, {}}, DroneBLResponse::Unknown, 24h},
  };
  for (const Case& c : cases) {
    // A new clock and cache for each case, because the cases share one address.
    FakeClock::State clock;
    AnswerCache<FakeClock> cache(FakeClock{&clock});
    const Address address = addressOf("192.0.2.1");
    EXPECT_EQ(cache.Remember(address, c.looked).answer, c.actOn) << c.name;
    // Moves to the expiry instant itself, where the entry must still be found; one nanosecond
    // later it is gone.
    clock.now += c.kept;
    EXPECT_EQ(cache.Get(address), std::pair(c.actOn, true)) << c.name;
    // The IPv4-mapped spelling must find the entry stored under the plain IPv4 address.
    EXPECT_EQ(cache.Get(addressOf("::ffff:192.0.2.1")), std::pair(c.actOn, true)) << c.name;
    clock.now += 1ns;
    EXPECT_FALSE(cache.Get(address).second) << c.name << ": asked again once the time is up";
  }
}

TEST(AnswerCache, OneNewFailurePerAddressAndMinuteAndNoneOverAnAnswer) {
  FakeClock::State clock;
  AnswerCache<FakeClock> cache(FakeClock{&clock});
  const Address address = addressOf("192.0.2.1"), listed = addressOf("192.0.2.3");
  EXPECT_TRUE(cache.Remember(address, kFailed).newFailure);
  clock.now += 30s;  // a lookup made at the same time fails too
  EXPECT_FALSE(cache.Remember(address, kFailed).newFailure);
  // One nanosecond past a minute from the first failure. It counts as new only because the second
  // failure, at 30 seconds, did not extend the first one's life.
  clock.now += 30s + 1ns;  // the minute of the first is over: the next failure is reported
  EXPECT_TRUE(cache.Remember(address, kFailed).newFailure);

  // A lookup that failed while another found the listing leaves the listing in place.
  EXPECT_FALSE(cache.Remember(listed, {DroneBLResponse::IRCDrone, {}}).newFailure);
  const auto late = cache.Remember(listed, kFailed);
  EXPECT_EQ(std::pair(late.answer, late.newFailure), std::pair(DroneBLResponse::IRCDrone, false));
  // Longer than a failure is kept, so finding the listing shows that the late failure did not
  // shorten its day either.
  clock.now += 2min;
  EXPECT_EQ(cache.Get(listed), std::pair(DroneBLResponse::IRCDrone, true));
}

TEST(AnswerCache, HoldsAtMostItsCapacityDroppingTheOldest) {
  FakeClock::State clock;
  // Room for two entries, so storing the third pushes out the first.
  AnswerCache<FakeClock> cache(FakeClock{&clock}, 2);
  const Address a = addressOf("2001:db8::a"), b = addressOf("2001:db8::b"),
                c = addressOf("2001:db8::c");
  cache.Remember(a, {DroneBLResponse::IRCDrone, {}});
  cache.Remember(b, {DroneBLResponse::IRCDrone, {}});
  cache.Remember(c, {DroneBLResponse::IRCDrone, {}});
  EXPECT_FALSE(cache.Get(a).second);
  EXPECT_TRUE(cache.Get(b).second);
  EXPECT_TRUE(cache.Get(c).second);
}

}  // namespace
}  // namespace quorvin::dnsbl
