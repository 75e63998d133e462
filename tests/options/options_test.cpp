/*
 * Exercises how the options are gathered: defaults first, then environment variables, then the
 * command line, a later source overriding an earlier one. Read is driven through a helper that
 * gives it a map in place of the process environment and hands back the outcome, the filled
 * options and the names looked up. A bad variable ends the reading with status 1 before the
 * arguments count, a bad argument gives status 2 with the usage text, and a help request gives
 * status 0. The range of the difficulty is checked separately, on options already filled in.
 */
#include "internal/options/options.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lib/log/text_log.hpp"

namespace quorvin::options {
namespace {

using Env = std::map<std::string, std::string>;
using Kind = ReadOutcome::Kind;

// What one call of Read left behind, so that a test can check the result and how far the reading
// got.
struct Reading {
  ReadOutcome outcome;
  Options options;
  std::vector<std::string> lookedUp;  // environment variables read, in order
};

// Runs Read on fresh options with env as the whole environment. A name missing from the map gives
// nullptr, as getenv does for an unset variable, while a name mapped to "" gives an empty string,
// so tests can tell the two apart.
Reading read(const Env& env, std::vector<std::string_view> args) {
  Reading run{{Kind::Run, {}}, {}, {}};
  Getenv getenv = [&](const char* name) -> const char* {
    // Noted before the lookup, so that unset variables are counted too.
    run.lookedUp.emplace_back(name);
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  run.outcome = Read(run.options, args, getenv);
  return run;
}

// The whole usage text, expected both for help and after a command line error. Three flags show no
// "(default ...)" of their own because theirs is false or empty: healthcheck, serve-robots-txt and
// policy-fname, whose closing words belong to its description.
const char kUsage[] =
    "Usage of quorvin:\n"
    "  -bind string\n"
    "    \tTCP port to bind HTTP to (default \":8923\")\n"
    "  -difficulty int\n"
    "    \tdifficulty of the challenge (default 4)\n"
    "  -healthcheck\n"
    "    \trun a health check against Quorvin\n"
    "  -metrics-bind string\n"
    "    \tTCP port to bind metrics to (default \":9090\")\n"
    "  -policy-fname string\n"
    "    \tfull path to quorvin policy document (defaults to a sensible built-in policy)\n"
    "  -serve-robots-txt\n"
    "    \tserve a robots.txt file that disallows all robots\n"
    "  -slog-level string\n"
    "    \tlogging level (see https://pkg.go.dev/log/slog#hdr-Levels) (default \"INFO\")\n"
    "  -target string\n"
    "    \ttarget to reverse proxy to (default \"http://localhost:3923\")\n";

TEST(Read, DefaultsWhenNothingIsGiven) {
  Reading run = read({}, {});
  ASSERT_EQ(run.outcome.kind, Kind::Run);
  const Options& o = run.options;
  EXPECT_EQ(o.bind, ":8923");
  EXPECT_EQ(o.challengeDifficulty, 4);
  EXPECT_EQ(o.metricsBind, ":9090");
  EXPECT_FALSE(o.robotsTxt);
  EXPECT_EQ(o.policyFname, "");
  EXPECT_EQ(o.slogLevel, "INFO");
  EXPECT_EQ(o.target, "http://localhost:3923");
  EXPECT_FALSE(o.healthcheck);
  // Every option's variable is read, in alphabetical order of the option names.
  EXPECT_EQ(run.lookedUp,
            (std::vector<std::string>{"BIND", "DIFFICULTY", "HEALTHCHECK", "METRICS_BIND",
                                      "POLICY_FNAME", "SERVE_ROBOTS_TXT", "SLOG_LEVEL", "TARGET"}));
}

TEST(Read, EnvironmentSetsEveryOption) {
  Reading run = read({{"BIND", ":1"},
                      {"DIFFICULTY", "0x10"},
                      {"HEALTHCHECK", "true"},
                      {"METRICS_BIND", ":2"},
                      {"POLICY_FNAME", "/etc/p.json"},
                      {"SERVE_ROBOTS_TXT", "1"},
                      {"SLOG_LEVEL", "debug"},
                      {"TARGET", "http://app:80"}},
                     {});
  ASSERT_EQ(run.outcome.kind, Kind::Run);
  const Options& o = run.options;
  EXPECT_EQ(o.bind, ":1");
  // Variables take base prefixes as well: 0x10 is hexadecimal, hence 16.
  EXPECT_EQ(o.challengeDifficulty, 16);
  EXPECT_TRUE(o.healthcheck);
  EXPECT_EQ(o.metricsBind, ":2");
  EXPECT_EQ(o.policyFname, "/etc/p.json");
  EXPECT_TRUE(o.robotsTxt);
  EXPECT_EQ(o.slogLevel, "debug");
  EXPECT_EQ(o.target, "http://app:80");
}

TEST(Read, CommandLineOverridesEnvironmentAndEmptyVariablesAreIgnored) {
  EXPECT_EQ(read({{"DIFFICULTY", "6"}}, {}).options.challengeDifficulty, 6);
  EXPECT_EQ(read({{"DIFFICULTY", "6"}}, {"-difficulty", "3"}).options.challengeDifficulty, 3);
  // A variable set to "" leaves the default in place, unlike an explicit "-target=" on the command
  // line, which stores the empty string.
  Reading empty = read({{"TARGET", ""}, {"SLOG_LEVEL", ""}}, {});
  EXPECT_EQ(empty.options.target, "http://localhost:3923");
  EXPECT_EQ(empty.options.slogLevel, "INFO");
}

// The first case also passes a valid -difficulty 3, which does not rescue the bad variable. The
// last one shows that the value is quoted with escapes: its newline and quote appear as \n and \"
// and the message stays on one line.
TEST(Read, BadEnvironmentValueStopsBeforeTheCommandLine) {
  struct Case {
    Env env;
    std::vector<std::string_view> args;
    const char* message;
    std::size_t lookups;  // variables read before stopping
  };
  const Case cases[] = {
      {{{"DIFFICULTY", "abc"}},
       {"-difficulty", "3"},
       R"(failed to set flag "difficulty" with value "abc")",
       2},
      {{{"HEALTHCHECK", "yes"}}, {}, R"(failed to set flag "healthcheck" with value "yes")", 3},
      // Alphabetical order decides which bad value is reported.
      {{{"TARGET", "ok"}, {"SERVE_ROBOTS_TXT", "on"}, {"SLOG_LEVEL", "x"}},
       {},
       R"(failed to set flag "serve-robots-txt" with value "on")",
       6},
      {{{"DIFFICULTY", "99999999999999999999"}},
       {},
       R"(failed to set flag "difficulty" with value "99999999999999999999")",
       2},
      {{{"DIFFICULTY", "7\n\""}}, {}, R"(failed to set flag "difficulty" with value "7\n\"")", 2},
  };
  for (const Case& c : cases) {
    Reading run = read(c.env, c.args);
    EXPECT_EQ(run.outcome.kind, Kind::BadEnv) << c.message;
    EXPECT_EQ(run.outcome.exitStatus(), 1);
    EXPECT_EQ(run.outcome.message, c.message);
    // The count shows where the reading stopped. Names are looked up in order, so DIFFICULTY is
    // the 2nd after BIND, HEALTHCHECK the 3rd and SERVE_ROBOTS_TXT the 6th; nothing after the bad
    // one is read.
    EXPECT_EQ(run.lookedUp.size(), c.lookups) << c.message;
  }
}

// One or two dashes mean the same, and the last of repeated flags wins. Parsing ends without an
// error at the first plain word, at "-" or at "--": in the first case "word" comes before
// -difficulty 3, so the difficulty stays 4.
TEST(Read, CommandLineForms) {
  struct Case {
    std::vector<std::string_view> args;
    std::string target;
    std::int64_t difficulty;
    bool healthcheck;
  };
  const std::string dflt = "http://localhost:3923";
  const Case cases[] = {
      {{"-target", "x", "word", "-difficulty", "3"}, "x", 4, false},
      {{"--target=x", "--difficulty", "5"}, "x", 5, false},
      {{"-target=http://h/?a=b=c"}, "http://h/?a=b=c", 4, false},
      {{"-target", "-difficulty"}, "-difficulty", 4, false},  // a value may start with a dash
      {{"-target="}, "", 4, false},
      {{"-difficulty", "3", "-difficulty=5"}, dflt, 5, false},
      {{"--", "-difficulty", "3"}, dflt, 4, false},
      {{"-", "-difficulty", "3"}, dflt, 4, false},
      {{"-healthcheck", "-difficulty", "3"}, dflt, 3, true},
      // A bare boolean takes no value from the next argument: "false" is a plain word.
      {{"-healthcheck", "false", "-difficulty", "3"}, dflt, 4, true},
      {{"--healthcheck=true", "-difficulty=2"}, dflt, 2, true},
  };
  for (const Case& c : cases) {
    Reading run = read({}, c.args);
    std::string label = c.args.empty() ? "" : std::string(c.args[0]);
    ASSERT_EQ(run.outcome.kind, Kind::Run) << label << run.outcome.message;
    EXPECT_EQ(run.options.target, c.target) << label;
    EXPECT_EQ(run.options.challengeDifficulty, c.difficulty) << label;
    EXPECT_EQ(run.options.healthcheck, c.healthcheck) << label;
  }
}

// The prefix picks the base, and a bare leading 0 means octal, so 010 is 8. A sign goes before the
// prefix, as in -0x10 for -16. An underscore may stand between digits or right after the prefix,
// as in 0x_1f for 31. Both ends of the 64-bit range are accepted.
TEST(Read, IntegerSpellings) {
  struct Case {
    std::string_view text;
    std::int64_t want;
  };
  const Case cases[] = {
      {"0x10", 16},
      {"0X1f", 31},
      {"0o10", 8},
      {"0O17", 15},
      {"0b10", 2},
      {"0B11", 3},
      {"010", 8},
      {"0", 0},
      {"-5", -5},
      {"+5", 5},
      {"-0x10", -16},
      {"1_000", 1000},
      {"0x_1f", 31},
      {"0_10", 8},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const Case& c : cases) {
    Reading run = read({}, {"-difficulty", c.text});
    ASSERT_EQ(run.outcome.kind, Kind::Run) << c.text << run.outcome.message;
    EXPECT_EQ(run.options.challengeDifficulty, c.want) << c.text;
  }
}

TEST(Read, BooleanSpellings) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    // The value must be joined with "=", since a boolean flag does not take the next argument. The
    // joined string is a temporary that the argument list only views; it lives until read has
    // returned.
    Reading run = read({}, {"-serve-robots-txt=" + std::string(yes)});
    ASSERT_EQ(run.outcome.kind, Kind::Run) << yes;
    EXPECT_TRUE(run.options.robotsTxt) << yes;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    // The option is false by default, so the variable turns it on first: only a flag that really
    // stores false can pass.
    Reading run = read({{"SERVE_ROBOTS_TXT", "1"}}, {"-serve-robots-txt=" + std::string(no)});
    ASSERT_EQ(run.outcome.kind, Kind::Run) << no;
    EXPECT_FALSE(run.options.robotsTxt) << no;
  }
}

// The first error ends the parsing, so the -h after --nope=1 is not reached. Messages name the
// flag with one dash and without its value, except for bad syntax, which repeats the whole
// argument. Malformed numbers, such as 08 with a digit that octal lacks, are parse errors;
// well-formed ones just past either end of the 64-bit range are reported as out of range.
TEST(Read, CommandLineErrorsPrintMessageThenUsage) {
  struct Case {
    std::vector<std::string_view> args;
    std::string message;
  };
  const Case cases[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"--nope=1", "-h"}, "flag provided but not defined: -nope"},
      {{"-difficulty"}, "flag needs an argument: -difficulty"},
      {{"--bind"}, "flag needs an argument: -bind"},
      {{"-difficulty", "abc"}, R"(invalid value "abc" for flag -difficulty: parse error)"},
      {{"-difficulty="}, R"(invalid value "" for flag -difficulty: parse error)"},
      {{"-difficulty=0x"}, R"(invalid value "0x" for flag -difficulty: parse error)"},
      {{"-difficulty=08"}, R"(invalid value "08" for flag -difficulty: parse error)"},
      {{"-difficulty=0b2"}, R"(invalid value "0b2" for flag -difficulty: parse error)"},
      {{"-difficulty=1__0"}, R"(invalid value "1__0" for flag -difficulty: parse error)"},
      {{"-difficulty=_1"}, R"(invalid value "_1" for flag -difficulty: parse error)"},
      {{"-difficulty=1_"}, R"(invalid value "1_" for flag -difficulty: parse error)"},
      {{"-difficulty= 1"}, R"(invalid value " 1" for flag -difficulty: parse error)"},
      {{"-difficulty=3.0"}, R"(invalid value "3.0" for flag -difficulty: parse error)"},
      {{"-difficulty=9223372036854775808"},
       R"(invalid value "9223372036854775808" for flag -difficulty: value out of range)"},
      {{"-difficulty=-0x8000000000000001"},
       R"(invalid value "-0x8000000000000001" for flag -difficulty: value out of range)"},
      {{"-healthcheck=yes"}, R"(invalid boolean value "yes" for -healthcheck: parse error)"},
      {{"-healthcheck="}, R"(invalid boolean value "" for -healthcheck: parse error)"},
      {{"---bind=:1"}, "bad flag syntax: ---bind=:1"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  for (const Case& c : cases) {
    Reading run = read({}, c.args);
    EXPECT_EQ(run.outcome.kind, Kind::BadArgs) << c.message;
    EXPECT_EQ(run.outcome.exitStatus(), 2);
    EXPECT_EQ(run.outcome.message, c.message + "\n" + kUsage);
  }
}

// Help works although no such flag is registered. It ends the parsing: the undefined -nope behind
// it would otherwise turn the outcome into BadArgs.
TEST(Read, HelpPrintsUsageAndSucceeds) {
  for (std::string_view arg : {"-h", "-help", "--help", "--h", "-h=1"}) {
    Reading run = read({}, {"-difficulty=5", arg, "-nope"});
    EXPECT_EQ(run.outcome.kind, Kind::Help) << arg;
    EXPECT_EQ(run.outcome.exitStatus(), 0);
    // -difficulty=5 was parsed before the help flag, yet the text still says "default 4": usage
    // shows the registered defaults, not the current values.
    EXPECT_EQ(run.outcome.message, kUsage) << arg;
  }
}

TEST(Read, EnvironmentFailureIsReportedThroughTheTextLogger) {
  std::vector<std::string> lines;
  textlog::redirect([&](std::string_view line) { lines.emplace_back(line); });
  read({{"DIFFICULTY", "abc"}}, {}).outcome.report();
  // Comparing the whole list also shows that report() logs a single line, holding just the
  // message.
  EXPECT_EQ(lines, std::vector<std::string>{R"(failed to set flag "difficulty" with value "abc")"});
}

// Both limits are allowed, and an empty message marks a value that passes. 4294967297 is 2^32 + 1,
// so a check that narrowed it to 32 bits would see 1 and let it through.
TEST(Check, DifficultyFrom0To64) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, ""},
      {4, ""},
      {64, ""},
      {65, "invalid difficulty 65: it must be between 0 and 64"},
      {-1, "invalid difficulty -1: it must be between 0 and 64"},
      {4294967297, "invalid difficulty 4294967297: it must be between 0 and 64"},  // 1 as an int
  };
  for (const auto& [difficulty, message] : cases) {
    Options options;
    options.challengeDifficulty = difficulty;
    const Error err = Check(options);
    // A difficulty in range gives an Error that tests false, compared here as "".
    EXPECT_EQ(err ? err.message() : "", message) << difficulty;
  }
}

}  // namespace
}  // namespace quorvin::options
