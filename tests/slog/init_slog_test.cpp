/*
 * Checks what InitSlog sets up for the whole process: the level of the default logger and the
 * route by which textlog lines reach the same writer. Each case calls InitSlog with a new capture,
 * which replaces the output of the case before. Records are then sent through Default() or
 * textlog::print and read back from the captured lines.
 */
#include "internal/slog/init_slog.hpp"

#include <gtest/gtest.h>

#include "internal/slog/logger.hpp"
#include "lib/log/text_log.hpp"
#include "tests/slog/capture.hpp"

namespace quorvin::slog {
namespace {

using namespace testing;

// The warning goes to the same writer as a plain text line, ahead of any record. Two lines in
// total show that the debug record was dropped and the info one kept.
TEST(InitSlog, BadLevelWarnsAndRunsAtInfo) {
  struct Case {
    const char* level;
    const char* warning;
  };
  const Case cases[] = {
      {"verbose",
       "invalid log level verbose: slog: level string \"verbose\": unknown name, "
       "using info\n"},
      {"", "invalid log level : slog: level string \"\": unknown name, using info\n"},
  };
  for (const Case& c : cases) {
    Capture out;
    InitSlog(c.level, out.writer(), fixedClock());
    Default().Debug("hidden");
    Default().Info("shown");
    ASSERT_EQ(out.lines->size(), 2u) << c.level;
    EXPECT_EQ((*out.lines)[0], c.warning);
    EXPECT_NE((*out.lines)[1].find(R"("level":"INFO","source":{)"), std::string::npos);
  }
}

TEST(InitSlog, DebugInAnyCaseEnablesDebugRecords) {
  for (const char* level : {"debug", "DEBUG"}) {
    Capture out;
    InitSlog(level, out.writer(), fixedClock());
    Default().Debug("cookie not found");
    ASSERT_EQ(out.lines->size(), 1u) << level;
    EXPECT_NE((*out.lines)[0].find(R"("level":"DEBUG")"), std::string::npos);
  }
}

TEST(InitSlog, TextLoggerLinesBecomeInfoRecordsWithoutSource) {
  Capture out;
  // The offset of 3600 seconds turns the clock's 22:31:05 into 23:31:05+01:00.
  InitSlog("INFO", out.writer(), fixedClock(3600s));
  textlog::print("http: proxy error: dial tcp: connection refused\n");
  textlog::print("no line feed");
  ASSERT_EQ(out.lines->size(), 2u);
  // The printed text's own line feed isn't part of "msg"; the one expected here ends the record.
  EXPECT_EQ((*out.lines)[0], R"({"time":"2026-12-20T23:31:05.123456789+01:00","level":"INFO",)"
                             R"("msg":"http: proxy error: dial tcp: connection refused"})"
                             "\n");
  EXPECT_NE((*out.lines)[1].find(R"("msg":"no line feed"})"), std::string::npos);
}

TEST(InitSlog, LevelAboveInfoDropsTextLoggerLines) {
  for (const char* level : {"WARN", "ERROR"}) {
    Capture out;
    InitSlog(level, out.writer(), fixedClock());
    textlog::print("listen tcp :8923: bind: address already in use");
    Default().Info("listening");
    EXPECT_EQ(out.lines->size(), 0u) << level;
    // Shows that the capture still receives records, so the zero above comes from the level.
    Default().Error("failed to sign JWT");
    EXPECT_EQ(out.lines->size(), 1u) << level;
  }
}

}  // namespace
}  // namespace quorvin::slog
