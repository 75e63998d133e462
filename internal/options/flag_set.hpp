#pragma once
// A command-line option set: text, integer and boolean options, each bound to a variable that
// the caller owns. Options are filled from environment variables, then from the arguments.
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "lib/errors/errors.hpp"

namespace quorvin::options {

// Looks an environment variable up; null when it is not set.
using Getenv = std::function<const char*(const char* name)>;

enum class ParseStatus {
  Ok,      // every option read; go on
  Help,    // -h or -help was given: the usage text was asked for
  Failed,  // an undefined option, a missing or bad value
};

struct ParseResult {
  ParseStatus status;
  std::string output;  // for standard error: the usage text, after the message on failure
};

// "metrics-bind" -> "METRICS_BIND": "." and "-" become "_", letters upper case.
std::string EnvName(std::string_view option);

class FlagSet {
 public:
  // `name` heads the usage text: "Usage of <name>:".
  explicit FlagSet(std::string name);

  // Each definition stores the default in `*target` at once.
  void String(std::string* target, std::string name, std::string value, std::string usage);
  void Int(std::int64_t* target, std::string name, std::int64_t value, std::string usage);
  void Bool(bool* target, std::string name, bool value, std::string usage);

  // Visits the options in alphabetical order and sets each whose variable (EnvName) is set and
  // not empty. Stops at the first value that does not parse:
  // `failed to set flag "<name>" with value "<value>"`.
  Error SetFromEnv(const Getenv& getenv);

  // Reads options from `args` (without the program name) up to the first argument that is not
  // an option, or up to and including "--"; later arguments are ignored.
  ParseResult Parse(std::span<const std::string_view> args);

  // "Usage of <name>:" and every option with its type, help text and non-zero default.
  std::string Usage() const;

 private:
  struct Flag {
    std::string usage;
    std::string defaultText;
    std::variant<std::string*, std::int64_t*, bool*> target;
  };

  void define(std::string name, Flag flag);
  // Why `value` does not parse for `flag`, or empty when it was stored.
  static std::string_view set(const Flag& flag, std::string_view value);
  ParseResult fail(const std::string& message) const;

  std::string name_;
  std::map<std::string, Flag, std::less<>> flags_;  // ordered by name
};

}  // namespace quorvin::options
