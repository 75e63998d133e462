#pragma once
// Structured loggers. A Logger writes records through a shared Handler and may carry fixed
// attributes that precede each record's own. Disabled levels cost one integer compare:
//
//   slog::Default().Debug("made challenge", slog::Attr("challenge", c), slog::Attr("difficulty",
//   d)); auto lg = slog::Default().With(slog::Attr("user_agent", ua));
#include <array>
#include <concepts>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "internal/slog/attr.hpp"
#include "internal/slog/handler.hpp"
#include "internal/slog/json.hpp"
#include "internal/slog/level.hpp"

namespace quorvin::slog {

// A record's message and the place of the logging call, captured where the text is converted.
struct Message {
  template <class S>
  requires std::convertible_to<const S&, std::string_view> Message(
      const S& message, std::source_location loc = std::source_location::current())
      : text(message), where(loc) {}
  std::string_view text;
  std::source_location where;
};

class Logger {
 public:
  explicit Logger(std::shared_ptr<const Handler> handler)
      : handler_(std::move(handler)), level_(handler_->level()) {}

  bool Enabled(Level level) const { return level >= level_; }

  // A logger whose records carry `attrs` first. Their JSON is rendered here, once.
  template <std::same_as<Attr>... A>
  Logger With(const A&... attrs) const {
    Logger derived = *this;
    derived.resolveDeferred();
    (appendJsonMember(derived.fixed_, attrs), ...);
    return derived;
  }

  // Appends members to a record, each beginning with a comma, reading them from the two
  // context objects.
  using Render = void (*)(std::string& out, const void* first, const void* second);
  // A logger whose records carry, after this logger's members, those `render` writes; they are
  // rendered only for records that are written, so a logger made per request costs nothing
  // while its level is off. The context objects must outlive the logger and the loggers
  // derived from it.
  Logger WithDeferred(Render render, const void* first, const void* second = nullptr) const {
    Logger derived = *this;
    derived.resolveDeferred();
    derived.render_ = render;
    derived.context_ = {first, second};
    return derived;
  }

  template <std::same_as<Attr>... A>
  void Log(Level level, Message msg, const A&... attrs) const {
    if (!Enabled(level)) return;
    const std::array<const Attr*, sizeof...(A)> list{&attrs...};
    if (render_ == nullptr) {
      handler_->Handle(level, msg.text, &msg.where, fixed_, list);
      return;
    }
    std::string fixed = fixed_;
    render_(fixed, context_[0], context_[1]);
    handler_->Handle(level, msg.text, &msg.where, fixed, list);
  }
  template <std::same_as<Attr>... A>
  void Debug(Message msg, const A&... attrs) const {
    Log(LevelDebug, msg, attrs...);
  }
  template <std::same_as<Attr>... A>
  void Info(Message msg, const A&... attrs) const {
    Log(LevelInfo, msg, attrs...);
  }
  template <std::same_as<Attr>... A>
  void Error(Message msg, const A&... attrs) const {
    Log(LevelError, msg, attrs...);
  }

 private:
  // Members added after deferred ones must follow them: render those first.
  void resolveDeferred() {
    if (render_ == nullptr) return;
    render_(fixed_, context_[0], context_[1]);
    render_ = nullptr;
  }

  std::shared_ptr<const Handler> handler_;
  Level level_;
  std::string fixed_;  // rendered members of With, each beginning with a comma
  Render render_ = nullptr;
  std::array<const void*, 2> context_{};
};

// The process-wide logger. Until InitSlog replaces it, it writes INFO and above to standard
// error.
const Logger& Default();
// Replaces the process-wide logger. Only during start-up, before a second thread exists.
void SetDefault(Logger logger);

}  // namespace quorvin::slog
