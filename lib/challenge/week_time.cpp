#include "lib/challenge/week_time.hpp"

#include <cstdint>
#include <cstdio>

namespace quorvin::challenge {

namespace {

using std::chrono::seconds;

constexpr std::int64_t kWeek = 604800;
constexpr std::int64_t kYearOneUnix = -62135596800;  // 0001-01-01T00:00:00Z

// Nearest week boundary in Unix seconds; exactly half a week rounds up. Boundaries fall on whole
// seconds and half a week is a whole number of seconds, so the fraction of a second never
// changes the outcome.
std::int64_t RoundToWeek(std::chrono::system_clock::time_point now) {
  const std::int64_t offset =
      std::chrono::floor<seconds>(now.time_since_epoch()).count() - kYearOneUnix;
  std::int64_t rest = offset % kWeek;
  if (rest < 0) rest += kWeek;
  return offset - rest + (rest >= kWeek / 2 ? kWeek : 0) + kYearOneUnix;
}

}  // namespace

std::string WeekTime(std::chrono::system_clock::time_point now) {
  const std::chrono::sys_seconds instant{seconds{RoundToWeek(now)}};
  const auto day = std::chrono::floor<std::chrono::days>(instant);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{instant - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), long(time.hours().count()),
                long(time.minutes().count()), long(time.seconds().count()));
  return text;
}

}  // namespace quorvin::challenge
