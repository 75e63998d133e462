#pragma once
#include <string_view>

#include "internal/slog/handler.hpp"

namespace quorvin::slog {

// Sets up logging for the process from the level text (see ParseLevel): a JSON handler on
// standard error that includes source positions, made the default logger. A level text that
// does not parse is reported in one plain line and INFO is used. The general text logger is
// redirected too: each of its lines becomes an INFO record without a source. Call once, early in
// start-up.
void InitSlog(std::string_view level);
// The same with another output and clock.
void InitSlog(std::string_view level, Writer write, Clock clock);

}  // namespace quorvin::slog
