#pragma once
// Log levels: signed integers with four names. A level between two names is written as the
// lower name and the signed distance from it ("INFO+2", "DEBUG-1").
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/errors/errors.hpp"

namespace quorvin::slog {

using Level = std::int64_t;
inline constexpr Level LevelDebug = -4;
inline constexpr Level LevelInfo = 0;
inline constexpr Level LevelWarn = 4;
inline constexpr Level LevelError = 8;

std::string LevelString(Level level);

// A name (any case) optionally followed by a signed decimal offset: "debug", "INFO+2",
// "ERROR-1". The error quotes the text and says why it was rejected.
Result<Level> ParseLevel(std::string_view text);

}  // namespace quorvin::slog
