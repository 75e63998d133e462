#pragma once
// The JSON form of log records: strings escaped as JSON requires but with "<", ">" and "&" kept,
// numbers in their shortest exact form, times in RFC 3339 with nanoseconds.
#include <chrono>
#include <string>
#include <string_view>

#include "internal/slog/attr.hpp"

namespace quorvin::slog {

// A quoted JSON string. Invalid UTF-8 becomes U+FFFD; U+2028 and U+2029 are escaped so that the
// output is also valid JavaScript.
void appendJsonString(std::string& out, std::string_view text);

// `,"key":value`, or nothing for an empty group; a group with an empty key adds its members.
void appendJsonMember(std::string& out, const Attr& attr);

void appendJsonValue(std::string& out, const Value& value);

// "2006-01-02T15:04:05.999999999+07:00": local time at `offset` east of UTC, the fraction
// without trailing zeros (none at all on a whole second), "Z" for a zero offset.
void appendRfc3339Nano(std::string& out, std::chrono::system_clock::time_point time,
                       std::chrono::seconds offset);

}  // namespace quorvin::slog
