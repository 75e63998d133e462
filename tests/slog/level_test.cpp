/*
 * Checks the conversion between level numbers and their text in both directions. Text is a name in
 * upper or lower case, with an optional signed decimal offset that is added to the name's number.
 * Text that can't be read gives an error that quotes the whole input and the reason.
 */
#include "internal/slog/level.hpp"

#include <gtest/gtest.h>

namespace quorvin::slog {
namespace {

// The names stand for -4, 0, 4 and 8, so "DEBUG-1" is -4 - 1 = -5. "WARN-08" is 4 - 8 = -4: the
// leading zero is allowed and doesn't make the offset octal.
TEST(Level, ParsesNamesAndOffsets) {
  struct Case {
    const char* text;
    Level want;
  };
  const Case cases[] = {
      {"debug", LevelDebug}, {"DEBUG", LevelDebug},   {"Info", LevelInfo},
      {"warn", LevelWarn},   {"ERROR", LevelError},   {"INFO+2", 2},
      {"DEBUG-1", -5},       {"error+0", LevelError}, {"WARN-08", -4},
  };
  for (const Case& c : cases) {
    Result<Level> got = ParseLevel(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(Level, RejectsWithQuotedTextAndReason) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"verbose", R"(slog: level string "verbose": unknown name)"},
      {"", R"(slog: level string "": unknown name)"},
      {"INFO+x", R"(slog: level string "INFO+x": parsing "+x": invalid syntax)"},
      {"INFO+", R"(slog: level string "INFO+": parsing "+": invalid syntax)"},
      {"INFO+0x1", R"(slog: level string "INFO+0x1": parsing "+0x1": invalid syntax)"},
      {"INFO+99999999999999999999",
       R"(slog: level string "INFO+99999999999999999999": parsing "+99999999999999999999": value out of range)"},
      // The offset is read before the name.
      {"LOUD-x", R"(slog: level string "LOUD-x": parsing "-x": invalid syntax)"},
      {"+2", R"(slog: level string "+2": unknown name)"},
  };
  for (const Case& c : cases) {
    Result<Level> got = ParseLevel(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().message(), c.want);
  }
}

// The name is the highest one not above the number, with the rest as offset: 7 is WARN+3, not
// ERROR-1. Below DEBUG there is no lower name, so the offset turns negative and -10 becomes
// DEBUG-6.
TEST(Level, WritesNameAndOffset) {
  struct Case {
    Level level;
    const char* want;
  };
  const Case cases[] = {
      {-10, "DEBUG-6"}, {-5, "DEBUG-1"}, {-4, "DEBUG"}, {-1, "DEBUG+3"}, {0, "INFO"},
      {2, "INFO+2"},    {4, "WARN"},     {7, "WARN+3"}, {8, "ERROR"},    {12, "ERROR+4"},
  };
  for (const Case& c : cases) EXPECT_EQ(LevelString(c.level), c.want) << c.level;
}

}  // namespace
}  // namespace quorvin::slog
