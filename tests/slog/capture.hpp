#pragma once
// A handler output that keeps every record, and a clock that stands still.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/slog/handler.hpp"

namespace quorvin::slog::testing {

using namespace std::chrono_literals;

struct Capture {
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  Writer writer() const {
    return [lines = lines](std::string_view record) { lines->emplace_back(record); };
  }
};

// 2026-12-20 22:31:05.123456789 UTC.
inline std::chrono::system_clock::time_point fixedTime() {
  using namespace std::chrono;
  return sys_days{2026y / 12 / 20} + 22h + 31min + 5s + 123456789ns;
}
inline Clock fixedClock(std::chrono::seconds offset = 0s) {
  return [offset] { return Stamp{fixedTime(), offset}; };
}

}  // namespace quorvin::slog::testing
