/*
 * Keeps the process-wide logger in a function-local static, built on first use and assigned over
 * by SetDefault.
 */
#include "internal/slog/logger.hpp"

namespace quorvin::slog {
namespace {

Logger& current() {
  static Logger logger(std::make_shared<const Handler>(LevelInfo, WriteStderr, Now));
  return logger;
}

}  // namespace

const Logger& Default() { return current(); }

void SetDefault(Logger logger) { current() = std::move(logger); }

}  // namespace quorvin::slog
