/*
 * Declares the program's options and turns a reading of them into an outcome with a message and an
 * exit status. Read registers the options, applies the environment and then the arguments, and
 * stops at the first failure. Check is a separate step that Read does not call, so the caller runs
 * it on the filled options.
 */
#include "internal/options/options.hpp"

#include <unistd.h>

#include <string>

#include "lib/log/text_log.hpp"

namespace quorvin::options {

void Register(FlagSet& flags, Options& o) {
  flags.String(&o.bind, "bind", ":8923", "TCP port to bind HTTP to");
  flags.Int(&o.challengeDifficulty, "difficulty", 4, "difficulty of the challenge");
  flags.String(&o.metricsBind, "metrics-bind", ":9090", "TCP port to bind metrics to");
  flags.Bool(&o.robotsTxt, "serve-robots-txt", false,
             "serve a robots.txt file that disallows all robots");
  flags.String(&o.policyFname, "policy-fname", "",
               "full path to quorvin policy document (defaults to a sensible built-in policy)");
  flags.String(&o.slogLevel, "slog-level", "INFO",
               "logging level (see https://pkg.go.dev/log/slog#hdr-Levels)");
  flags.String(&o.target, "target", "http://localhost:3923", "target to reverse proxy to");
  flags.Bool(&o.healthcheck, "healthcheck", false, "run a health check against Quorvin");
}

int ReadOutcome::exitStatus() const {
  switch (kind) {
    case Kind::Run:
    case Kind::Help:
      return 0;
    case Kind::BadEnv:
      return 1;
    case Kind::BadArgs:
      return 2;
  }
  // Reached only when `kind` holds a value outside its enumerators.
  return 1;
}

void ReadOutcome::report() const {
  if (kind == Kind::BadEnv) {
    textlog::print(message);
    return;
  }
  // For Run the message from Read is empty, so nothing is printed. The result is dropped, as a
  // failed write to standard error has nowhere to be reported.
  [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, message.data(), message.size());
}

ReadOutcome Read(Options& options, std::span<const std::string_view> args, const Getenv& getenv) {
  FlagSet flags("quorvin");
  // Must come before both readings: registering stores the defaults and would overwrite values
  // already read.
  Register(flags, options);
  // Returns before the arguments are looked at, so a bad environment value wins even over "-help".
  if (Error err = flags.SetFromEnv(getenv)) return {ReadOutcome::Kind::BadEnv, err.message()};
  ParseResult parsed = flags.Parse(args);
  switch (parsed.status) {
    case ParseStatus::Ok:
      return {ReadOutcome::Kind::Run, {}};
    case ParseStatus::Help:
      return {ReadOutcome::Kind::Help, std::move(parsed.output)};
    case ParseStatus::Failed:
      return {ReadOutcome::Kind::BadArgs, std::move(parsed.output)};
  }
  return {ReadOutcome::Kind::BadArgs, std::move(parsed.output)};
}

Error Check(const Options& options) {
  // Both ends are allowed: 0 and 64 pass, -1 and 65 do not.
  if (options.challengeDifficulty < 0 || options.challengeDifficulty > kMaxDifficulty) {
    return Error::New("invalid difficulty " + std::to_string(options.challengeDifficulty) +
                      ": it must be between 0 and " + std::to_string(kMaxDifficulty));
  }
  return {};
}

}  // namespace quorvin::options
