/*
 * Checks how address and network texts are parsed and how a client address is looked up in a set
 * of networks. In a membership case the texts become Network values, these build a Networks, and
 * the parsed client is looked up in it. IPv4-mapped IPv6 texts count as IPv4 on both sides, while
 * other IPv6 addresses stay apart from IPv4 ones. Rejected texts are compared by their exact
 * reason.
 */
#include "lib/policy/networks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvin::policy {
namespace {

// Unparsable text is recorded as a failure and a default Address returned, because gtest's fatal
// assertions can't be used in a function that returns a value.
Address address(const std::string& text) {
  const auto parsed = ParseAddress(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(Address{});
}

bool contains(const std::vector<std::string>& texts, const std::string& client) {
  std::vector<Network> networks;
  for (const std::string& text : texts) {
    auto network = ParseNetwork(text);
    // The streamed message is evaluated only when the check fails, so error() isn't called on a
    // good result. A bad text is left out and the lookup goes on with the others.
    EXPECT_TRUE(network.ok()) << text << ": " << network.error().message();
    if (network.ok()) networks.push_back(*network);
  }
  return Networks(networks).Contains(address(client));
}

TEST(Networks, Membership) {
  const struct {
    std::vector<std::string> networks;
    const char* client;
    bool inside;
  } cases[] = {
      {{"192.0.2.0/24"}, "192.0.2.0", true},
      {{"192.0.2.0/24"}, "192.0.2.255", true},
      {{"192.0.2.0/24"}, "192.0.3.0", false},
      {{"192.0.2.0/24"}, "192.0.1.255", false},
      {{"192.0.2.7/32"}, "192.0.2.7", true},
      {{"192.0.2.7/32"}, "192.0.2.8", false},
      {{"192.0.2.7"}, "192.0.2.7", true},  // an address alone is its host
      {{"0.0.0.0/0"}, "255.255.255.255", true},
      {{"0.0.0.0/0"}, "2001:db8::1", false},  // the families stay apart
      {{"::/0"}, "2001:db8::1", true},
      {{"::/0"}, "192.0.2.1", false},
      {{"2001:db8::/32"}, "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", true},
      {{"2001:db8::/32"}, "2001:db9::", false},
      {{"2001:db8::1/128"}, "2001:db8::1", true},
      {{"2001:db8::1/128"}, "2001:db8::2", false},
      // Mapped clients are IPv4 clients, mapped networks IPv4 networks.
      {{"192.0.2.0/24"}, "::ffff:192.0.2.9", true},
      {{"::ffff:192.0.2.0/120"}, "192.0.2.9", true},
      {{"::ffff:192.0.2.0/120"}, "192.0.3.9", false},
      {{"::ffff:0:0/96"}, "10.1.2.3", true},
      // Several networks, overlapping, adjacent and apart, in any order.
      {{"10.0.0.0/8", "10.1.0.0/16", "11.0.0.0/8", "192.0.2.0/24"}, "11.255.255.255", true},
      {{"192.0.2.0/24", "10.0.0.0/8", "11.0.0.0/8"}, "12.0.0.0", false},
      {{"10.0.0.0/8", "10.0.0.0/9"}, "10.200.0.0", true},
      {{"10.0.0.0/24", "10.0.2.0/24"}, "10.0.1.5", false},
      {{"255.255.255.255/32", "0.0.0.0/32"}, "0.0.0.0", true},
      {{"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff/128"},
       "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
       true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(contains(c.networks, c.client), c.inside)
        << c.client << " in " << ::testing::PrintToString(c.networks);
  }
}

TEST(Networks, BadInput) {
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"", "not an IP address"},
      {"example.com/24", "not an IP address"},
      {"192.0.2/24", "not an IP address"},
      {"192.0.2.010/32", "not an IP address"},  // no leading zeros
      {" 192.0.2.0/24", "not an IP address"},
      {"[2001:db8::]/32", "not an IP address"},
      {"fe80::1%eth0/128", "not an IP address"},
      {"192.0.2.0/33", "prefix length out of range"},
      {"2001:db8::/129", "prefix length out of range"},
      {"192.0.2.0/", "prefix length out of range"},
      {"192.0.2.0/-1", "prefix length out of range"},
      {"192.0.2.0/+8", "prefix length out of range"},
      {"192.0.2.0/024", "prefix length out of range"},
      {"192.0.2.0/24 ", "prefix length out of range"},
      {"192.0.2.0/24/8", "prefix length out of range"},
      {"192.0.2.1/24", "bits set after the prefix length"},
      {"2001:db8::1/32", "bits set after the prefix length"},
      {"::ffff:192.0.2.1/120", "bits set after the prefix length"},
  };
  for (const auto& c : cases) {
    auto network = ParseNetwork(c.text);
    // Ends the test here if a bad text is accepted, before error() is read from a good result.
    ASSERT_FALSE(network.ok()) << c.text;
    EXPECT_EQ(network.error().message(), c.reason) << c.text;
  }
}

}  // namespace
}  // namespace quorvin::policy
