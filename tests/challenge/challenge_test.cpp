/*
 * Pins down how a challenge is derived and answered. The time, rounded to a Monday, is joined with
 * request headers, a fingerprint and the difficulty into one description, and the SHA-256 of that
 * text is the challenge. The tests take the rounding and the fingerprint first, then the
 * description and its hash, then answers and the JSON body. Times and fingerprint are fixed, so
 * whole expected texts can be written out.
 */
#include <gtest/gtest.h>

#include <array>
#include <boost/json/parse.hpp>
#include <chrono>

#include "lib/challenge/answer.hpp"
#include "lib/challenge/challenge_for.hpp"
#include "lib/challenge/fingerprint.hpp"
#include "lib/challenge/make_challenge_body.hpp"
#include "lib/challenge/week_time.hpp"
#include "lib/utils/sha256sum.hpp"

namespace quorvin::challenge {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Adds the time of day to midnight UTC of the date. The nanosecond argument lets a case stand one
// nanosecond before the jump at noon.
system_clock::time_point At(year_month_day date, nanoseconds time_of_day = 0ns) {
  return system_clock::time_point(sys_days(date).time_since_epoch() + time_of_day);
}

// Uppercase digits fail too, since the challenge is compared and hashed as text.
bool IsHex64(const std::string& s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

const Fingerprint kFingerprint{std::string(64, 'a')};
// Thursday noon lies 3.5 days from the Monday before and the Monday after. The tie goes up, so
// this instant belongs to 2025-03-24.
const auto kThursdayNoon = At(2025y / March / 20, 12h);

TEST(WeekTime, RoundsToTheNearestMondayCountedFromYearOne) {
  const struct {
    system_clock::time_point now;
    const char* want;
  } cases[] = {
      // The text jumps on Thursday at noon UTC.
      {At(2025y / March / 20, 11h + 59min + 59s), "2025-03-17T00:00:00Z"},
      {At(2025y / March / 20, 11h + 59min + 59s + 999999999ns), "2025-03-17T00:00:00Z"},
      {kThursdayNoon, "2025-03-24T00:00:00Z"},
      {At(2025y / March / 24), "2025-03-24T00:00:00Z"},
      {At(2025y / March / 27, 11h + 59min + 59s), "2025-03-24T00:00:00Z"},
      {At(2025y / March / 27, 12h), "2025-03-31T00:00:00Z"},
      // Across a year boundary.
      {At(2025y / January / 1), "2024-12-30T00:00:00Z"},
      {At(2026y / January / 1, 11h + 59min + 59s), "2025-12-29T00:00:00Z"},
      {At(2026y / January / 1, 12h), "2026-01-05T00:00:00Z"},
      // Before the Unix epoch; rounding from 1970 (a Thursday) would name 1970-01-01.
      {At(1970y / January / 1), "1969-12-29T00:00:00Z"},
      {At(1900y / January / 4, 11h + 59min + 59s), "1900-01-01T00:00:00Z"},
      {At(1900y / January / 4, 12h), "1900-01-08T00:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WeekTime(c.now), c.want) << c.want;
  }
}

TEST(Fingerprint, IsTheSHA256OfTheSeed) {
  const std::array<unsigned char, 32> seed{};
  // The digest covers the 32 raw bytes of the seed, not their hexadecimal spelling.
  auto fp = FingerprintOf(seed);
  ASSERT_TRUE(fp.ok());
  EXPECT_EQ(fp->hex, "66687aadf862bd776c8fc18b8e9f8e20089714856ee233b3902a591d0d5f2925");
}

TEST(ChallengeFor, HashesTheDescriptionWithValuesInsertedUnchanged) {
  // The values contain "," and "=", the description's own separators, which must come through
  // without escaping.
  const std::string description = ChallengeDescription(
      "en,fr=q", "1.2.3.4,=", "Mozilla/5.0 (a=b, c)", kThursdayNoon, kFingerprint, 4);
  EXPECT_EQ(description,
            "Accept-Language=en,fr=q,X-Real-IP=1.2.3.4,=,User-Agent=Mozilla/5.0 (a=b, c),"
            "WeekTime=2025-03-24T00:00:00Z,Fingerprint=" +
                std::string(64, 'a') + ",Difficulty=4");
  const std::string challenge =
      ChallengeFor("en,fr=q", "1.2.3.4,=", "Mozilla/5.0 (a=b, c)", kThursdayNoon, kFingerprint, 4);
  // Ties the two functions together: the challenge is the hash of exactly the text checked above.
  EXPECT_EQ(challenge, *utils::SHA256sum(description));
  EXPECT_TRUE(IsHex64(challenge));
}

TEST(ChallengeFor, EmptyHeadersStillGiveAChallenge) {
  // The labels stay when their values are empty, and a negative difficulty keeps its sign.
  EXPECT_EQ(ChallengeDescription("", "", "", kThursdayNoon, kFingerprint, -1),
            "Accept-Language=,X-Real-IP=,User-Agent=,WeekTime=2025-03-24T00:00:00Z,Fingerprint=" +
                std::string(64, 'a') + ",Difficulty=-1");
  EXPECT_TRUE(IsHex64(ChallengeFor("", "", "", kThursdayNoon, kFingerprint, 4)));
}

TEST(ChallengeFor, StableWithinAWeekAndChangedByEveryInput) {
  const auto base = ChallengeFor("en", "1.2.3.4", "Mozilla", kThursdayNoon, kFingerprint, 4);
  // One hour short of a week after the base time, still before the next jump, so the Monday is the
  // same.
  EXPECT_EQ(base,
            ChallengeFor("en", "1.2.3.4", "Mozilla", At(2025y / March / 27, 11h), kFingerprint, 4));
  const Fingerprint other{std::string(64, 'b')};
  // Each entry differs from the base in one argument. The smallest steps count as well: a trailing
  // space in the user agent, or one second before noon, which moves the week back to 2025-03-17.
  const std::string changed[] = {
      ChallengeFor("de", "1.2.3.4", "Mozilla", kThursdayNoon, kFingerprint, 4),
      ChallengeFor("en", "1.2.3.5", "Mozilla", kThursdayNoon, kFingerprint, 4),
      ChallengeFor("en", "1.2.3.4", "Mozilla ", kThursdayNoon, kFingerprint, 4),
      ChallengeFor("en", "1.2.3.4", "Mozilla", kThursdayNoon - 1s, kFingerprint, 4),
      ChallengeFor("en", "1.2.3.4", "Mozilla", kThursdayNoon, other, 4),
      ChallengeFor("en", "1.2.3.4", "Mozilla", kThursdayNoon, kFingerprint, 5),
  };
  for (const auto& c : changed) EXPECT_NE(c, base);
}

TEST(Answer, HashesTheNonceAsPrintedAndCountsLeadingZeros) {
  // "+7" and "007" hash as "7"; a negative nonce keeps its sign.
  EXPECT_EQ(*ExpectedAnswer("c", 7), *utils::SHA256sum("c7"));
  EXPECT_EQ(*ExpectedAnswer("c", -7), *utils::SHA256sum("c-7"));
  // "0009" has three leading zeros, so it meets 3 but not 4. An answer shorter than the difficulty
  // fails, a zero after another digit does not count, and a difficulty of zero or less is met even
  // by the empty answer.
  const struct {
    std::string_view answer;
    int difficulty;
    bool meets;
  } cases[] = {
      {"0009", 3, true}, {"0009", 4, false}, {"0000", 4, true}, {"000", 4, false},
      {"", 0, true},     {"a", -1, true},    {"a0", 1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MeetsDifficulty(c.answer, c.difficulty), c.meets) << c.answer << " " << c.difficulty;
  }
}

TEST(MakeChallengeBody, IsCompactJSONWithChallengeFirstAndALineFeed) {
  const std::string challenge = ChallengeFor("", "", "", kThursdayNoon, kFingerprint, 4);
  const std::string body = MakeChallengeBody(challenge, 4);
  // Compared as text, because parsing would hide the order of the fields, the spacing and the
  // final line feed.
  EXPECT_EQ(body, "{\"challenge\":\"" + challenge + "\",\"difficulty\":4}\n");
  const auto parsed = boost::json::parse(body).as_object();
  EXPECT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed.at("difficulty").as_int64(), 4);
}

}  // namespace
}  // namespace quorvin::challenge
