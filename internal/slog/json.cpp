/*
 * Appends log values to a growing text as JSON, without building a tree first. appendJsonMember
 * writes a comma, the key and the value, and appendJsonValue calls it back for the members of a
 * group, so nested groups recurse. Since each member brings its own leading comma, whoever opens
 * an object must remove the first one or have written a member before it. Nothing here clears
 * `out`; all functions only extend what the caller has.
 */
#include "internal/slog/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "lib/utils/quote.hpp"

namespace quorvin::slog {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendFloat(std::string& out, double f) {
  if (!std::isfinite(f)) {
    // Not representable in JSON: written as the error text a JSON encoder reports.
    std::string_view name = std::isnan(f) ? "NaN" : f > 0 ? "+Inf" : "-Inf";
    appendJsonString(out, std::string("!ERROR:json: unsupported value: ").append(name));
    return;
  }
  double magnitude = std::fabs(f);
  // Very small and very large numbers use an exponent: 1e21 gives "1e+21", while 100000 stays
  // "100000". Zero is excluded because it would otherwise count as very small.
  bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  char buf[64];
  auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, f,
                    exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::size_t n = static_cast<std::size_t>(end - buf);
  // "1e-07" becomes "1e-7".
  if (exponent && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    // Only exponents from -07 to -09 have a zero to drop; "1e-10" is left alone.
    buf[n - 2] = buf[n - 1];
    --n;
  }
  out.append(buf, n);
}

// Pads to two digits, 7 giving "07"; `value` must be below 100.
void appendTwo(std::string& out, unsigned value) {
  out += static_cast<char>('0' + value / 10);
  out += static_cast<char>('0' + value % 10);
}

}  // namespace

// Bytes that need no escape are not copied one by one: `start` marks the beginning of the pending
// run, and flush() copies it when an escape or the end is reached.
void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  std::size_t start = 0;  // first byte not yet copied
  std::size_t pos = 0;
  auto flush = [&] { out.append(text.substr(start, pos - start)); };
  while (pos < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++pos;
      continue;
    }
    if (c < 0x80) {
      flush();
      out += '\\';
      switch (c) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '\n':
          out += 'n';
          break;
        case '\r':
          out += 'r';
          break;
        case '\t':
          out += 't';
          break;
        default:
          out += "u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      start = ++pos;
      continue;
    }
    utils::Rune rune = utils::DecodeRune(text, pos);
    // The width tells a broken byte from a real U+FFFD in the text, which takes three bytes and is
    // copied unchanged.
    bool invalid = rune.value == utils::kInvalidRune && rune.width == 1;
    // U+2028 and U+2029 are valid in JSON but were line ends in older JavaScript string literals,
    // so they are escaped.
    if (!invalid && rune.value != 0x2028 && rune.value != 0x2029) {
      pos += rune.width;
      continue;
    }
    flush();
    out += invalid ? "\\ufffd" : rune.value == 0x2028 ? "\\u2028" : "\\u2029";
    start = pos += rune.width;
  }
  flush();
  out += '"';
}

void appendJsonMember(std::string& out, const Attr& attr) {
  const Value* value = &attr.value;
  Value resolved;
  // Resolved before the group tests, so that an object whose log form is an empty group is left
  // out too. It loops because a log form may itself be a LogValuer.
  while (value->kind() == Value::Kind::Valuer) {
    resolved = value->resolve();
    value = &resolved;
  }
  if (value->kind() == Value::Kind::Group) {
    if (value->group().empty()) return;
    if (attr.key.empty()) {
      // Each member writes its own comma, so members placed in the enclosing object need no extra
      // separator.
      for (const Attr& member : value->group()) appendJsonMember(out, member);
      return;
    }
  }
  out += ',';
  appendJsonString(out, attr.key);
  out += ':';
  appendJsonValue(out, *value);
}

void appendJsonValue(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null:
      out += "null";
      break;
    case Value::Kind::String:
      appendJsonString(out, value.str());
      break;
    case Value::Kind::Int64:
      out += std::to_string(value.int64());
      break;
    case Value::Kind::Uint64:
      out += std::to_string(value.uint64());
      break;
    case Value::Kind::Float64:
      appendFloat(out, value.float64());
      break;
    case Value::Kind::Bool:
      out += value.boolean() ? "true" : "false";
      break;
    case Value::Kind::Valuer:
      appendJsonValue(out, value.resolve());
      break;
    case Value::Kind::Group: {
      std::size_t open = out.size();
      out += '{';
      for (const Attr& member : value.group()) appendJsonMember(out, member);
      // One member first gives {,"a":1 and the erase makes it {"a":1. The size test covers a group
      // whose members all wrote nothing, which must become {}.
      if (out.size() > open + 1) out.erase(open + 1, 1);  // the first member's comma
      out += '}';
      break;
    }
  }
}

void appendRfc3339Nano(std::string& out, std::chrono::system_clock::time_point time,
                       std::chrono::seconds offset) {
  using namespace std::chrono;
  // Shifting the time by the offset lets plain UTC calendar arithmetic yield the local date and
  // clock.
  auto local = time_point_cast<nanoseconds>(time) + offset;
  // floor rounds down for times before 1970 as well, so the time of day below is never negative.
  auto day = floor<days>(local);
  year_month_day date{day};
  hh_mm_ss clock{local - day};
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "%04d-", static_cast<int>(date.year()));
  out.append(buf, static_cast<std::size_t>(n));
  appendTwo(out, static_cast<unsigned>(date.month()));
  out += '-';
  appendTwo(out, static_cast<unsigned>(date.day()));
  out += 'T';
  appendTwo(out, static_cast<unsigned>(clock.hours().count()));
  out += ':';
  appendTwo(out, static_cast<unsigned>(clock.minutes().count()));
  out += ':';
  appendTwo(out, static_cast<unsigned>(clock.seconds().count()));
  // 120000000 ns is printed as ".120000000" and trimmed to ".12". Skipping a zero fraction also
  // ensures that the trimming stops at a non-zero digit.
  if (auto fraction = static_cast<unsigned long>(clock.subseconds().count()); fraction != 0) {
    n = std::snprintf(buf, sizeof buf, ".%09lu", fraction);
    while (buf[n - 1] == '0') --n;
    out.append(buf, static_cast<std::size_t>(n));
  }
  if (offset == seconds::zero()) {
    out += 'Z';
    return;
  }
  // The sign is written separately, so the divisions work on a positive number: -12600 seconds is
  // 210 minutes and gives "-03:30".
  auto minutes = duration_cast<std::chrono::minutes>(offset < seconds::zero() ? -offset : offset);
  out += offset < seconds::zero() ? '-' : '+';
  appendTwo(out, static_cast<unsigned>(minutes.count() / 60));
  out += ':';
  appendTwo(out, static_cast<unsigned>(minutes.count() % 60));
}

}  // namespace quorvin::slog
