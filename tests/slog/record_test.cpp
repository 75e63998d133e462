/*
 * Checks the exact text of JSON log records, from a whole line down to single numbers and times. A
 * test builds a Logger on a Handler that has a level, a capturing writer and a fixed clock, logs
 * through it and compares the captured lines. The Json tests call the append functions directly,
 * without a logger. Record order is time, level, source, message, members from With, then the
 * call's own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <source_location>
#include <string>

#include "internal/slog/json.hpp"
#include "internal/slog/logger.hpp"
#include "tests/slog/capture.hpp"

namespace quorvin::slog {
namespace {

using namespace testing;

// The "source" member a call on `line` of this test's body writes.
std::string sourceOf(unsigned line) {
  // The class name is the one gtest makes from suite and test name, so renaming that test, its
  // namespaces or this file means changing this text too.
  return R"(,"source":{"function":"quorvin::slog::{anonymous}::)"
         R"(Record_MembersInOrderWithEveryKindOfValue_Test::TestBody",)"
         R"("file":"tests/slog/record_test.cpp","line":)" +
         std::to_string(line) + "}";
}

// A value with a log form of its own, like a policy check result.
struct Verdict {
  std::string name;
  std::string rule;
  // Mutable so that the const LogValue can count its calls, which shows whether a record was
  // formatted at all.
  mutable int asked = 0;
  Value LogValue() const {
    ++asked;
    return Value::Group({Attr("name", name), Attr("rule", rule)});
  }
};

TEST(Record, MembersInOrderWithEveryKindOfValue) {
  Capture out;
  Logger lg(std::make_shared<const Handler>(LevelDebug, out.writer(), fixedClock()));
  Verdict verdict{"bot/generic-browser", "CHALLENGE"};
  // Must stay on the line directly above the call: the expected source line is this one plus 1,
  // and anything put between them breaks the comparison.
  auto here = std::source_location::current();
  lg.Info("made challenge", Attr("challenge", "abc"), Attr("difficulty", 4),
          Attr("elapsedTime", 1500.0), Attr("ok", false), Attr("err", Error::New("boom")),
          Attr("none", Error()), Attr("count", std::uint64_t{18446744073709551615u}),
          Attr("check_result", verdict));
  ASSERT_EQ(out.lines->size(), 1u);
  // 1500.0 is written without a fraction, an Error without content becomes null, and the largest
  // 64-bit unsigned number keeps all its digits, which a detour through double would lose.
  EXPECT_EQ((*out.lines)[0],
            R"({"time":"2026-12-20T22:31:05.123456789Z","level":"INFO")" +
                sourceOf(here.line() + 1) +
                R"(,"msg":"made challenge","challenge":"abc","difficulty":4,"elapsedTime":1500,)"
                R"("ok":false,"err":"boom","none":null,"count":18446744073709551615,)"
                R"("check_result":{"name":"bot/generic-browser","rule":"CHALLENGE"}})"
                "\n");
}

TEST(Record, GroupsNestEmptyOnesVanishUnnamedOnesInline) {
  Capture out;
  Logger lg(std::make_shared<const Handler>(LevelInfo, out.writer(), fixedClock()));
  lg.Error("m", Group("outer", Attr("a", 1), Group("inner", Attr("b", true))), Group("empty"),
           Group("", Attr("c", "x"), Attr("d", 2)));
  ASSERT_EQ(out.lines->size(), 1u);
  const std::string& line = (*out.lines)[0];
  EXPECT_NE(line.find(R"("level":"ERROR")"), std::string::npos) << line;
  // The raw string takes in a line break, which matches the line feed after the closing brace, so
  // these groups must be the last members of the record.
  EXPECT_NE(line.find(R"(,"msg":"m","outer":{"a":1,"inner":{"b":true}},"c":"x","d":2}
)"),
            std::string::npos)
      << line;
}

TEST(Record, StringsStayOnOneLine) {
  Capture out;
  Logger lg(std::make_shared<const Handler>(LevelInfo, out.writer(), fixedClock()));
  lg.Info("a\nb", Attr("path", "/x?a=<b>&c=\"d\"\\"),
          Attr("ctl", std::string_view("\t\r\x01\x1f\x7f\0", 6)),
          Attr("text", "é\xe2\x80\xa8\xe2\x80\xa9\xff!"), Attr("k\ney", ""));
  ASSERT_EQ(out.lines->size(), 1u);
  const std::string& line = (*out.lines)[0];
  // The first line feed found is also the last character, so those in the message and in the key
  // were escaped.
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  EXPECT_NE(line.find(R"("msg":"a\nb","path":"/x?a=<b>&c=\"d\"\\",)"
                      R"("ctl":"\t\r\u0001\u001f)"
                      "\x7f"
                      R"(\u0000","text":"é\u2028\u2029\ufffd!","k\ney":""})"),
            std::string::npos)
      << line;
}

TEST(Record, DisabledLevelsFormatNothing) {
  Capture out;
  int clockReads = 0;
  Clock clock = [&] {
    ++clockReads;
    return Stamp{fixedTime(), 0s};
  };
  // INFO+2 keeps ERROR but drops INFO.
  Logger lg(std::make_shared<const Handler>(2, out.writer(), clock));
  Verdict verdict{"n", "r"};
  // Making the attribute doesn't call LogValue. That waits until a record has passed the level
  // check, so the count stays 0 through both dropped records and reaches 1 with the ERROR one.
  lg.Debug("d", Attr("v", verdict));
  lg.Info("i", Attr("v", verdict));
  EXPECT_EQ(out.lines->size(), 0u);
  EXPECT_EQ(clockReads, 0);
  EXPECT_EQ(verdict.asked, 0);
  lg.Error("e", Attr("v", verdict));
  EXPECT_EQ(out.lines->size(), 1u);
  EXPECT_EQ(verdict.asked, 1);
  EXPECT_FALSE(lg.Enabled(LevelInfo));
  // Levels compare as plain numbers: 3 has no name of its own but is above the threshold of 2.
  EXPECT_TRUE(lg.Enabled(3));
}

TEST(Logger, WithAttributesPrecedeRecordOnesAndOwnTheirText) {
  Capture out;
  Logger base(std::make_shared<const Handler>(LevelInfo, out.writer(), fixedClock()));
  std::string agent = "Mozilla/5.0";
  Logger request = base.With(Attr("user_agent", agent), Attr("x-real-ip", "10.0.0.1"));
  Logger deeper = request.With(Attr("path", "/page"));
  // The record must still show the old text, so With can't merely keep a view of the caller's
  // string.
  agent.assign("overwritten after With");
  deeper.Info("m", Attr("status", "AllGood"));
  base.Info("plain");
  ASSERT_EQ(out.lines->size(), 2u);
  EXPECT_NE((*out.lines)[0].find(
                R"("msg":"m","user_agent":"Mozilla/5.0","x-real-ip":"10.0.0.1","path":"/page",)"
                R"("status":"AllGood"})"),
            std::string::npos)
      << (*out.lines)[0];
  // With returns a new logger and leaves base unchanged, so the message is the last member here.
  EXPECT_NE((*out.lines)[1].find(R"("msg":"plain"})"), std::string::npos) << (*out.lines)[1];
}

// Exponents begin at 1e21 and below 1e-6, without padding: 1e-7, not 1e-07. JSON has no infinity
// or NaN, so these become a quoted error text and the record stays valid.
TEST(Json, NumbersInShortestForm) {
  struct Case {
    double in;
    const char* want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {1500, "1500"},
      {0.5, "0.5"},
      {-5, "-5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {-1.5e-10, "-1.5e-10"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-0.0, "-0"},
      {inf, R"("!ERROR:json: unsupported value: +Inf")"},
      {-inf, R"("!ERROR:json: unsupported value: -Inf")"},
      {std::nan(""), R"("!ERROR:json: unsupported value: NaN")"},
  };
  for (const Case& c : cases) {
    std::string out;
    appendJsonValue(out, Value(c.in));
    EXPECT_EQ(out, c.want);
  }
}

// Zeros at the end of the fraction are dropped, so 120000000 ns gives ".12" and a full second has
// no fraction. The offset moves the clock time as well as the suffix: -19800 s is -05:30, and
// 22:31:05 becomes 17:01:05. The 1969 case lies half a second before the epoch, where the seconds
// must be rounded down, not towards zero, to give 59.5.
TEST(Json, TimesInRfc3339WithTrimmedFraction) {
  using namespace std::chrono;
  const auto second = sys_days{2026y / 12 / 20} + 22h + 31min + 5s;
  struct Case {
    system_clock::time_point time;
    seconds offset;
    const char* want;
  };
  const Case cases[] = {
      {second + 123456789ns, 0s, "2026-12-20T22:31:05.123456789Z"},
      {second + 120000000ns, 0s, "2026-12-20T22:31:05.12Z"},
      {second + 1ns, 0s, "2026-12-20T22:31:05.000000001Z"},
      {second, 0s, "2026-12-20T22:31:05Z"},
      {second + 5ms, 3600s, "2026-12-20T23:31:05.005+01:00"},
      {second, -19800s, "2026-12-20T17:01:05-05:30"},
      {second + 2h, 3600s, "2026-12-21T01:31:05+01:00"},  // the local date moves on
      {sys_days{1969y / 12 / 31} + 23h + 59min + 59s + 500ms, 0s, "1969-12-31T23:59:59.5Z"},
  };
  for (const Case& c : cases) {
    std::string out;
    appendRfc3339Nano(out, c.time, c.offset);
    EXPECT_EQ(out, c.want);
  }
}

}  // namespace
}  // namespace quorvin::slog
