/*
 * Pins down how host names are checked, brought to one spelling and matched against a list of
 * parent domains. Each function gets its own inputs, and a failing table case names its input.
 * Matching goes by whole labels from the right and ignores case and one closing dot, so a listed
 * domain covers itself and its subdomains but not a name that merely ends in the same letters.
 */
#include "lib/policy/domain_name.hpp"

#include <gtest/gtest.h>

namespace quorvin::policy {
namespace {

TEST(DomainName, ReverseNameInDomains) {
  const std::vector<std::string> google = {"googlebot.com", "google.com"};
  const struct {
    const char* name;
    bool inside;
  } cases[] = {
      {"crawl-66-249-66-1.googlebot.com", true},
      {"googlebot.com", true},
      {"crawl.googlebot.com.", true},  // the absolute form
      {"CRAWL.GoogleBot.COM", true},
      {"rate-limited-proxy.google.com", true},
      {"googlebot.com.evil.example", false},
      {"evilgooglebot.com", false},
      {"evil-googlebot.com", false},
      {"googlebot.co", false},
      {"oglebot.com", false},
      {"com", false},
      {"", false},
      {".", false},
  };
  for (const auto& c : cases) EXPECT_EQ(InDomains(c.name, google), c.inside) << c.name;
}

TEST(DomainName, Validity) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"googlebot.com", true},
      {"search.msn.com.", true},
      {"Qwant.COM", true},
      {"localhost", true},
      {"a-b.c9", true},
      {"", false},
      {".", false},
      {"..", false},
      {".example.com", false},
      {"example..com", false},
      {"example.com..", false},
      {"-x.com", false},
      {"x-.com", false},
      {"x_y.com", false},
      {"*.google.com", false},
      {"google.com/", false},
      {"https://google.com", false},
      {"goo gle.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsDomainName(c.text), c.valid) << c.text;
  // With ".com" the names are 67 and 68 characters long, far below the limit for a whole name, so
  // the label length alone decides.
  const std::string label63(63, 'a'), label64(64, 'a');
  EXPECT_TRUE(IsDomainName(label63 + ".com"));
  EXPECT_FALSE(IsDomainName(label64 + ".com"));
  // Starting at 1 and growing by 2, the length stays odd and lands exactly on 253.
  std::string longest;  // 253 characters, then one more
  while (longest.size() < 253) longest += longest.empty() ? "a" : ".a";
  ASSERT_EQ(longest.size(), 253u);
  EXPECT_TRUE(IsDomainName(longest));
  EXPECT_TRUE(IsDomainName(longest + "."));
  // The added letter makes the last label "aa", which is fine in itself, so the 254 characters are
  // what fails. The closing dot above doesn't count towards the limit.
  EXPECT_FALSE(IsDomainName(longest + "a"));
}

TEST(DomainName, CanonicalForm) {
  EXPECT_EQ(CanonicalDomain("Search.MSN.com."), "search.msn.com");
  EXPECT_EQ(CanonicalDomain("qwant.com"), "qwant.com");
}

}  // namespace
}  // namespace quorvin::policy
