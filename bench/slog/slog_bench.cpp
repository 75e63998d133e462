// Cost of a record: a disabled level against a bare integer compare, and a written record
// against formatting the same line with snprintf.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "internal/slog/logger.hpp"

namespace {

using namespace quorvin::slog;

// The sink only marks the record's bytes as used, so no output cost is measured. The two
// attributes are attached once through With, as for a logger kept for one request, and are not
// passed again with each record.
Logger makeLogger(Level level) {
  Writer discard = [](std::string_view record) { benchmark::DoNotOptimize(record.data()); };
  return Logger(std::make_shared<const Handler>(level, discard, Now))
      .With(Attr("user_agent", "Mozilla/5.0 (X11; Linux x86_64)"),
            Attr("x-real-ip", "203.0.113.7"));
}

void DisabledDebug(benchmark::State& state) {
  // Debug lies below the configured Info level, so no record is written. The Attr arguments are
  // still built before each call, and that is part of the measured cost.
  Logger lg = makeLogger(LevelInfo);
  std::string challenge(64, 'a');
  for (auto _ : state) {
    lg.Debug("made challenge", Attr("challenge", challenge), Attr("difficulty", 4));
  }
}
BENCHMARK(DisabledDebug);

void PeerIntegerCompare(benchmark::State& state) {
  // volatile forces a fresh load of the level in each iteration; without it the compiler could
  // fold the comparison into a constant.
  volatile Level configured = LevelInfo;
  for (auto _ : state) {
    bool enabled = LevelDebug >= configured;
    benchmark::DoNotOptimize(enabled);
  }
}
BENCHMARK(PeerIntegerCompare);

void WrittenInfo(benchmark::State& state) {
  Logger lg = makeLogger(LevelInfo);
  std::string challenge(64, 'a');
  for (auto _ : state) {
    lg.Info("made challenge", Attr("challenge", challenge), Attr("difficulty", 4),
            Attr("elapsedTime", 1234.5));
  }
}
BENCHMARK(WrittenInfo);

void PeerSnprintf(benchmark::State& state) {
  std::string challenge(64, 'a');
  char buf[512];
  for (auto _ : state) {
    // Time, level and source are ready-made arguments here, so this row pays for neither a clock
    // read nor timestamp formatting. snprintf writes at most 512 bytes, terminator included, and
    // returns the length of the whole line.
    int n = std::snprintf(
        buf, sizeof buf,
        "{\"time\":\"%s\",\"level\":\"%s\",\"source\":{\"function\":\"%s\",\"file\":\"%s\","
        "\"line\":%d},\"msg\":\"%s\",\"user_agent\":\"%s\",\"x-real-ip\":\"%s\","
        "\"challenge\":\"%s\",\"difficulty\":%d,\"elapsedTime\":%g}\n",
        "2026-12-20T22:31:05.123456789+01:00", "INFO", __func__, __FILE__, __LINE__,
        "made challenge", "Mozilla/5.0 (X11; Linux x86_64)", "203.0.113.7", challenge.c_str(), 4,
        1234.5);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(PeerSnprintf);

}  // namespace

BENCHMARK_MAIN();
