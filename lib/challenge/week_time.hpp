#pragma once
// The week window of a challenge: the time rounded to the nearest whole week counted from
// 0001-01-01T00:00:00Z (a Monday), so the text names a Monday and changes every Thursday at
// 12:00:00 UTC.
#include <chrono>
#include <string>

namespace quorvin::challenge {

// RFC 3339 at whole seconds in UTC, e.g. "2025-03-24T00:00:00Z".
std::string WeekTime(std::chrono::system_clock::time_point now);

}  // namespace quorvin::challenge
