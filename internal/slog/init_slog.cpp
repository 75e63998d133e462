/*
 * Builds the process's JSON log handler and makes both the default logger and the general text
 * logger write through it.
 */
#include "internal/slog/init_slog.hpp"

#include <memory>
#include <string>

#include "internal/slog/logger.hpp"
#include "lib/log/text_log.hpp"

namespace quorvin::slog {

void InitSlog(std::string_view level) { InitSlog(level, WriteStderr, Now); }

void InitSlog(std::string_view text, Writer write, Clock clock) {
  Result<Level> parsed = ParseLevel(text);
  Level level = LevelInfo;
  if (parsed) {
    level = *parsed;
  } else {
    // Must run before `write` is moved into the handler below.
    write("invalid log level " + std::string(text) + ": " + parsed.error().message() +
          ", using info\n");
  }
  auto handler = std::make_shared<const Handler>(level, std::move(write), std::move(clock));
  SetDefault(Logger(handler));
  textlog::redirect([handler](std::string_view line) {
    // Handle does not filter by level, so the check is made here.
    if (handler->level() > LevelInfo) return;
    // Otherwise the line feed would appear as "\n" inside the message.
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    handler->Handle(LevelInfo, line, nullptr, {}, {});
  });
}

}  // namespace quorvin::slog
