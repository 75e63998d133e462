#include "lib/policy/regex.hpp"

#include <gtest/gtest.h>
#include <re2/set.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "data/bot_policies.hpp"
#include "lib/policy/parsed_config.hpp"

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

// The built-in policy and the cookbook's, with the texts that make an automaton work hardest.
std::vector<ParsedConfig> shippedPolicies() {
  std::vector<ParsedConfig> out{*ParseConfig(data::BotPolicies[0].data, "built-in")};
  for (const auto& file : std::filesystem::directory_iterator(COOKBOOK_DIR)) {
    std::ifstream in(file.path());
    std::stringstream text;
    text << in.rdbuf();
    out.push_back(*ParseConfig(text.str(), file.path().string()));
  }
  return out;
}

std::vector<std::string> hostileTexts() {
  std::mt19937 random(1);
  std::vector<std::string> out;
  for (const std::string_view alphabet :
       {std::string_view("ab"), std::string_view("/.xmlrsatomjonfeedHCGPTB+:w"),
        std::string_view(
            " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_`az{|}~")}) {
    std::string text(std::size_t{1} << 20, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    out.push_back(std::move(text));
  }
  return out;
}

TEST(RuleExpression, BudgetKeepsTheShippedPoliciesOnTheAutomatonForHugeTexts) {
  // A set whose automaton runs out of memory reports it, and the rule screen falls back to the
  // scan: with too small a budget every request with a long User-Agent would.
  const std::vector<std::string> texts = hostileTexts();
  for (const ParsedConfig& policy : shippedPolicies()) {
    for (const auto side : {&Bot::UserAgent, &Bot::Path}) {
      RE2::Set set(RegexOptions(), RE2::UNANCHORED);
      for (const Bot& bot : policy.Bots) {
        if (bot.*side) {
          ASSERT_GE(set.Add((bot.*side)->pattern(), nullptr), 0);
        }
      }
      ASSERT_TRUE(set.Compile());
      for (const std::string& text : texts) {
        RE2::Set::ErrorInfo info{};
        std::vector<int> matched;
        set.Match(text, &matched, &info);
        EXPECT_EQ(info.kind, RE2::Set::kNoError) << policy.Bots.front().Name;
      }
    }
  }
}

}  // namespace
}  // namespace quorvin::policy
