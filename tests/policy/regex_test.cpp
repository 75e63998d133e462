#include "lib/policy/regex.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvin::policy {
namespace {

TEST(RuleExpression, Flavour) {
  const struct {
    const char* expression;
    std::string text;
    bool matches;
  } cases[] = {
      {"a.b", "a\nb", false},  // "." stops at a line feed
      {"(?s)a.b", "a\nb", true},
      {"a[^x]b", "a\nb", true},   // negated classes do include it
      {"^b$", "a\nb\nc", false},  // ^ and $ anchor the whole text
      {"^a", "a\nb", true},
      {"b$", "a\nb", true},
      {"^b", "a\nb", false},
      {"(?m)^b$", "a\nb\nc", true},
      {"mozilla", "Mozilla/5.0", false},
      {"(?i)mozilla", "Mozilla/5.0", true},
      {"^\\p{Greek}+$", "αβγ", true},
      {"\\p{Greek}", "abc", false},
      {"^\\d+\\s\\w+$", "42 ab_c", true},
      {"^(?:ab)+?c$", "ababc", true},
      {"x", "axb", true},  // anywhere in the text
      {"", "anything", true},
  };
  for (const auto& c : cases) {
    const auto re = CompileRegex(c.expression);
    ASSERT_TRUE(re->ok()) << c.expression << ": " << re->error();
    EXPECT_EQ(RE2::PartialMatch(c.text, *re), c.matches) << c.expression << " on " << c.text;
    EXPECT_EQ(re->pattern(), c.expression);
  }
}

TEST(RuleExpression, RejectedSyntax) {
  for (const char* expression : {"(", "a[", "a(?=b)", "(a)\\1", "(?<!a)b", "a**"}) {
    const auto re = CompileRegex(expression);
    EXPECT_FALSE(re->ok()) << expression;
    EXPECT_FALSE(re->error().empty()) << expression;
  }
}

}  // namespace
}  // namespace quorvin::policy
