#pragma once
// The JSON-lines record writer shared by every logger: it formats each record into a buffer of
// its own and hands it to the output in one piece, under one lock, so that records written by
// concurrent threads never interleave.
#include <chrono>
#include <functional>
#include <mutex>
#include <source_location>
#include <span>
#include <string_view>

#include "internal/slog/attr.hpp"
#include "internal/slog/level.hpp"

namespace quorvin::slog {

// A moment and the local zone's offset from UTC at that moment.
struct Stamp {
  std::chrono::system_clock::time_point time;
  std::chrono::seconds offset;
};
using Clock = std::function<Stamp()>;
// Receives one complete record, line feed included.
using Writer = std::function<void(std::string_view record)>;

// The system clock in the process's local time zone.
Stamp Now();
// One write(2) to standard error per record; failures are ignored.
void WriteStderr(std::string_view record);

class Handler {
 public:
  Handler(Level level, Writer write, Clock clock);

  // Records below this level are dropped.
  Level level() const { return level_; }

  // Writes a record of `level` (which the caller has checked) with the pre-rendered members
  // `fixed` (each beginning with a comma) followed by `attrs`. Without `where`, the record has
  // no "source" member.
  void Handle(Level level, std::string_view msg, const std::source_location* where,
              std::string_view fixed, std::span<const Attr* const> attrs) const;

 private:
  const Level level_;
  const Writer write_;
  const Clock clock_;
  mutable std::mutex mu_;
};

}  // namespace quorvin::slog
