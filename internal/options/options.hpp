#pragma once
// The product's eight options and how start-up reads them: environment variables first, then
// the command line, so the command line wins and a bad environment value fails even when the
// command line sets the same option.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "internal/options/flag_set.hpp"

namespace quorvin::options {

struct Options {
  std::string bind;
  std::int64_t challengeDifficulty = 0;
  std::string metricsBind;
  bool robotsTxt = false;
  std::string policyFname;
  std::string slogLevel;
  std::string target;
  bool healthcheck = false;
};

// Defines the eight options on `flags`, bound to the fields of `options`, with their defaults.
void Register(FlagSet& flags, Options& options);

struct ReadOutcome {
  enum class Kind {
    Run,      // options read; start up
    Help,     // usage text asked for: exit 0
    BadEnv,   // an environment value did not parse: exit 1
    BadArgs,  // the command line did not parse: exit 2
  };
  Kind kind;
  // BadEnv: the one-line message for the general text logger. Help and BadArgs: the text for
  // standard error (message and usage text).
  std::string message;

  int exitStatus() const;
  // Writes `message` where it belongs: BadEnv through the general text logger, the others
  // as they are to standard error.
  void report() const;
};

// Fills `options` from the environment and then from `args` (the arguments after the program
// name). In `main`: std::vector<std::string_view> args(argv + 1, argv + argc).
ReadOutcome Read(Options& options, std::span<const std::string_view> args,
                 const Getenv& getenv = std::getenv);

// The most leading zero digits a challenge can ask for: a SHA-256 has 64 hexadecimal digits.
inline constexpr std::int64_t kMaxDifficulty = 64;

// The values that read well but cannot be run with; called once the options are read. A
// difficulty outside 0..64 asks for an answer no browser can find, or for nothing.
Error Check(const Options& options);

}  // namespace quorvin::options
