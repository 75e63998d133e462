/*
 * Checks the usage text that FlagSet builds from its registered flags, and how a flag name becomes
 * an environment variable name.
 */
#include "internal/options/flag_set.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvin::options {
namespace {

TEST(FlagSet, UsageShowsTypesAndOnlyNonZeroDefaults) {
  std::string s, empty;
  std::int64_t n = 0, zero = 0;
  bool v = false, on = false;
  FlagSet flags("tool");
  flags.String(&s, "name", "a \"b\"", "the name\nover two lines");
  flags.String(&empty, "empty", "", "no default shown");
  flags.Int(&n, "n", -3, "count");
  flags.Int(&zero, "zero", 0, "zero default");
  flags.Bool(&v, "v", false, "verbose");
  flags.Bool(&on, "on", true, "on by default");
  // Nothing has been parsed: registering a flag already stores its default in the bound variable.
  EXPECT_EQ(s, "a \"b\"");
  EXPECT_EQ(n, -3);
  EXPECT_TRUE(on);
  // Flags come out sorted by name, not in the order registered; an empty string, 0 or false
  // default is not shown.
  EXPECT_EQ(flags.Usage(),
            "Usage of tool:\n"
            "  -empty string\n    \tno default shown\n"
            "  -n int\n    \tcount (default -3)\n"
            "  -name string\n    \tthe name\n    \tover two lines (default \"a \\\"b\\\"\")\n"
            "  -on\n    \ton by default (default true)\n"
            "  -v\tverbose\n"
            "  -zero int\n    \tzero default\n");
}

TEST(FlagSet, EnvNames) {
  EXPECT_EQ(EnvName("metrics-bind"), "METRICS_BIND");
  EXPECT_EQ(EnvName("a.b-c"), "A_B_C");
}

}  // namespace
}  // namespace quorvin::options
