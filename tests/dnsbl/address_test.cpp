/*
 * Checks the way from address text to the reversed labels that start a DNS blocklist name.
 * ParseAddr gives an address or nothing, and Reverse writes decimal octets for IPv4 and hex
 * nibbles for IPv6, last part first. An IPv4-mapped IPv6 address reverses as IPv4, whichever way
 * it is spelled.
 */
#include "lib/dnsbl/address.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvin::dnsbl {
namespace {

// "1.0.0. ... .0.2" style: the 32 nibble labels of the hex digits given high nibble first.
std::string nibbles(std::string_view hex32) {
  std::string out;
  for (auto it = hex32.rbegin(); it != hex32.rend(); ++it) {
    // No dot before the first label, so 32 digits take 31 dots and the result has 63 characters.
    if (!out.empty()) out += '.';
    out += *it;
  }
  return out;
}

TEST(Reverse, OfParsedAddresses) {
  struct Case {
    std::string_view text;
    std::string reversed;
  };
  const std::string doc = nibbles("20010db8000000000000000000000001");
  const Case cases[] = {
      {"192.0.2.99", "99.2.0.192"},
      {"::ffff:192.0.2.99", "99.2.0.192"},
      {"::ffff:c000:263", "99.2.0.192"},  // the mapped form written in hex
      {"::FFFF:192.0.2.99", "99.2.0.192"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"2001:db8::1", doc},
      {"2001:0DB8:0000::0001", doc},
      {"::", nibbles("00000000000000000000000000000000")},
      {"::1.2.3.4", nibbles("00000000000000000000000001020304")},  // compatible, not mapped
      {"64:ff9b::192.0.2.99", nibbles("0064ff9b0000000000000000c0000263")},
      {"1:2:3:4:5:6:1.2.3.4", nibbles("00010002000300040005000601020304")},
      {"1:2:3:4:5:6:7::", nibbles("00010002000300040005000600070000")},
  };
  for (const Case& c : cases) {
    const auto address = ParseAddr(c.text);
    ASSERT_TRUE(address.has_value()) << c.text;
    EXPECT_EQ(Reverse(*address), c.reversed) << c.text;
  }
  // Checks the helper against literal text, since the IPv6 expectations above are built with it.
  EXPECT_EQ(doc.size(), 63u);
  EXPECT_TRUE(doc.starts_with("1.0.0.0.") && doc.ends_with(".8.b.d.0.1.0.0.2")) << doc;
}

TEST(ParseAddr, RejectsWhatIsNotJustAnAddress) {
  // The case with an embedded NUL gives its length of 8, as a view made from the bare literal
  // would end before the NUL and hold a valid address.
  const std::string_view cases[] = {
      "",
      "192.0.2.99:80",
      "[2001:db8::1]:80",
      "[::1]",
      " 192.0.2.99",
      "192.0.2.99 ",
      "192.0.2.99\n",
      "fe80::1%eth0",
      "fe80::1%1",
      "192.0.2.099",
      "01.2.3.4",
      "::ffff:192.0.2.099",
      "256.0.0.1",
      "1.2.3",
      "1.2.3.4.5",
      "0x1.2.3.4",
      "1::2::3",
      "12345::",
      "1:2:3:4:5:6:7:8::",
      "1:2:3:4:5:6:7:8:9",
      "1.2.3.4::",
      "localhost",
      std::string_view("1.2.3.4\0", 8),
      "2001:db8::1/64",
  };
  for (std::string_view text : cases) {
    EXPECT_FALSE(ParseAddr(text).has_value()) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace quorvin::dnsbl
