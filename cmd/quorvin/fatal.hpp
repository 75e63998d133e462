#pragma once
#include "internal/slog/logger.hpp"

namespace quorvin {

// Ends the process with status 1 after one ERROR record naming the caller as its source.
// Called only once logging is set up.
[[noreturn]] void Fatal(slog::Message message);

}  // namespace quorvin
