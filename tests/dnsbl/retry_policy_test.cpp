#include "lib/dnsbl/retry_policy.hpp"

#include <gtest/gtest.h>

namespace quorvin::dnsbl {
namespace {

TEST(ParseRetryPolicy, ReadsTheCLibrarysOptions) {
  struct Case {
    std::string_view resolvConf, resOptions;
    int timeout, attempts;
  } cases[] = {
      {"", "", 5, 2},
      {"nameserver 10.0.0.1\noptions timeout:1 attempts:3\n", "", 1, 3},
      {"options\trotate timeout:4\tndots:2", "", 4, 2},
      {"options timeout:3\noptions attempts:4 timeout:2\n", "", 2, 4},  // later words win
      {"options timeout:3 attempts:4", "timeout:7", 7, 4},              // then the environment
      {"", "  attempts:1   timeout:9 ", 9, 1},
      {"options timeout:99 attempts:9", "", 30, 5},  // the C library's ceilings
      {"options timeout:0 attempts:0", "", 1, 1},
      {"options timeout:x", "", 1, 2},  // read as atoi reads it: 0
      {"optionstimeout:1", "", 5, 2},   // not an options line
      {"# options timeout:1\n; options attempts:1", "", 5, 2},
      {" options timeout:1", "", 5, 2},
      {"options timeout:1", "retrans:9 retry:9", 1, 2},  // c-ares's own words are not these
  };
  for (const Case& c : cases) {
    const RetryPolicy p = ParseRetryPolicy(c.resolvConf, c.resOptions);
    EXPECT_EQ(p.timeout.count(), c.timeout) << c.resolvConf << " | " << c.resOptions;
    EXPECT_EQ(p.attempts, c.attempts) << c.resolvConf << " | " << c.resOptions;
  }
}

}  // namespace
}  // namespace quorvin::dnsbl
