/*
 * Formats a log record as one line of JSON and passes it whole to the writer. Each thread formats
 * in its own buffer without the lock, which is held only for the write. The clock and writer are
 * supplied at construction; Now and WriteStderr are the ones for real use.
 */
#include "internal/slog/handler.hpp"

#include <unistd.h>

#include <ctime>
#include <string>

#include "internal/slog/json.hpp"
#include "internal/slog/source.hpp"

namespace quorvin::slog {

Stamp Now() {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  // The offset is looked up for this very moment, so it follows daylight saving changes.
  localtime_r(&seconds, &local);
  return {now, std::chrono::seconds(local.tm_gmtoff)};
}

void WriteStderr(std::string_view record) {
  [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, record.data(), record.size());
}

Handler::Handler(Level level, Writer write, Clock clock)
    : level_(level), write_(std::move(write)), clock_(std::move(clock)) {}

void Handler::Handle(Level level, std::string_view msg, const std::source_location* where,
                     std::string_view fixed, std::span<const Attr* const> attrs) const {
  // Reused by later records on the thread to save allocations, so it must be cleared first.
  thread_local std::string out;
  out.clear();
  Stamp now = clock_();
  out += "{\"time\":\"";
  appendRfc3339Nano(out, now.time, now.offset);
  out += "\",\"level\":";
  appendJsonString(out, LevelString(level));
  if (where) {
    out += ",\"source\":{\"function\":";
    appendJsonString(out, FunctionName(where->function_name()));
    out += ",\"file\":";
    appendJsonString(out, RepositoryPath(where->file_name()));
    out += ",\"line\":";
    out += std::to_string(where->line());
    out += '}';
  }
  out += ",\"msg\":";
  appendJsonString(out, msg);
  out += fixed;
  for (const Attr* attr : attrs) appendJsonMember(out, *attr);
  out += "}\n";
  // The time was taken before the lock, so concurrent records can come out slightly out of time
  // order.
  std::lock_guard lock(mu_);
  write_(out);
}

}  // namespace quorvin::slog
