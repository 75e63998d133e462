#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "lib/policy/parsed_config.hpp"
#include "lib/policy/policy_errors.hpp"

namespace quorvin::policy {
namespace {

Error loadError(std::string_view document) {
  auto parsed = ParseConfig(document, "test.json");
  EXPECT_FALSE(parsed.ok()) << document;
  return parsed.ok() ? Error() : parsed.error();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(PolicyValidation, ReportsEveryProblemOfEveryRule) {
  const Error err = loadError(R"({"bots": [
      {"name": "x", "action": "allow"},
      {"name": "y", "path_regex": "(", "action": "DENY"}]})");
  const auto got = lines(err.message());
  ASSERT_EQ(got.size(), 7u) << err.message();
  EXPECT_EQ(got[0], "config is not valid:");
  EXPECT_EQ(got[1], R"(config: bot entry for "x" is not valid:)");
  EXPECT_EQ(got[2], "config.Bot: must set either user_agent_regex, path_regex");
  EXPECT_EQ(got[3], R"(config.Bot: unknown action: "allow")");
  EXPECT_EQ(got[4], R"(config: bot entry for "y" is not valid:)");
  EXPECT_EQ(got[5], "config.Bot: invalid path regex");
  EXPECT_NE(got[6].find("missing )"), std::string::npos) << got[6];
  EXPECT_NE(err.message().back(), '\n');

  EXPECT_TRUE(err.is(ErrBotMustHaveUserAgentOrPath));
  EXPECT_TRUE(err.is(ErrUnknownAction));
  EXPECT_TRUE(err.is(ErrInvalidPathRegex));
  EXPECT_FALSE(err.is(ErrBotMustHaveName));
  EXPECT_FALSE(err.is(ErrInvalidUserAgentRegex));
}

TEST(PolicyValidation, NoRules) {
  for (const char* document : {"{}", R"({"bots": []})", R"({"bots": null})", "null",
                               R"({"bots": [{"name": "a", "path_regex": "", "action": "DENY"}],
                                   "bots": []})"}) {
    const Error err = loadError(document);
    EXPECT_EQ(err.message(), "config is not valid:\nconfig: must define at least one (1) bot rule")
        << document;
    EXPECT_TRUE(err.is(ErrNoBotRulesDefined)) << document;
  }
}

TEST(PolicyValidation, EntriesOfOneRuleInCheckOrder) {
  const Error err = loadError(
      R"({"bots": [{"name": "", "user_agent_regex": "a[", "path_regex": "ok", "action": "allow"}]})");
  const auto got = lines(err.message());
  ASSERT_EQ(got.size(), 7u) << err.message();
  EXPECT_EQ(got[1], R"(config: bot entry for "" is not valid:)");
  EXPECT_EQ(got[2], "config.Bot: must set name");
  EXPECT_EQ(got[3], "config.Bot: must set either user_agent_regex, path_regex, and not both");
  EXPECT_EQ(got[4], "config.Bot: invalid user agent regex");
  EXPECT_FALSE(got[5].empty());  // the engine's own description
  EXPECT_EQ(got[6], R"(config.Bot: unknown action: "allow")");
  for (const Error& kind : {ErrBotMustHaveName, ErrBotMustHaveUserAgentOrPathNotBoth,
                            ErrInvalidUserAgentRegex, ErrUnknownAction}) {
    EXPECT_TRUE(err.is(kind)) << kind.message();
  }
  EXPECT_FALSE(err.is(ErrInvalidPathRegex));
}

TEST(PolicyValidation, RuleProblemsThatComeFromDecoding) {
  const struct {
    const char* document;
    std::vector<std::string> entries;  // after the heading lines
  } cases[] = {
      // A misspelt key is dropped silently; only the missing expression is reported.
      {R"({"bots": [{"name": "a", "user_agent": "x", "action": "DENY"}]})",
       {"config.Bot: must set either user_agent_regex, path_regex"}},
      {R"({"bots": [{"name": "a", "user_agent_regex": null, "action": "DENY"}]})",
       {"config.Bot: must set either user_agent_regex, path_regex"}},
      // null keeps the earlier value of a text field but removes an expression.
      {R"({"bots": [{"name": "a", "path_regex": "x", "path_regex": null, "action": "DENY",
                     "action": null}]})",
       {"config.Bot: must set either user_agent_regex, path_regex"}},
      // A null rule is an empty rule; an empty action is an unknown one.
      {R"({"bots": [null]})",
       {"config.Bot: must set name", "config.Bot: must set either user_agent_regex, path_regex",
        R"(config.Bot: unknown action: "")"}},
      {R"({"bots": [{"name": "a", "path_regex": "x", "action": "DENY\n\"q\""}]})",
       {R"(config.Bot: unknown action: "DENY\n\"q\"")"}},
  };
  for (const auto& c : cases) {
    auto got = lines(loadError(c.document).message());
    ASSERT_GE(got.size(), 2u) << c.document;
    got.erase(got.begin(), got.begin() + 2);
    EXPECT_EQ(got, c.entries) << c.document;
  }
}

TEST(PolicyValidation, ThreeBadRulesThreeBlocksInOrder) {
  const Error err = loadError(R"({"bots": [
      {"name": "one", "action": "DENY"},
      {"name": "ok", "path_regex": "x", "action": "DENY"},
      {"name": "two", "path_regex": "x", "action": "deny"},
      {"name": "three", "user_agent_regex": "(?<", "action": "CHALLENGE"}]})");
  const auto got = lines(err.message());
  std::vector<std::string> headings;
  for (const auto& line : got) {
    if (line.starts_with("config: bot entry")) headings.push_back(line);
  }
  EXPECT_EQ(headings, (std::vector<std::string>{R"(config: bot entry for "one" is not valid:)",
                                                R"(config: bot entry for "two" is not valid:)",
                                                R"(config: bot entry for "three" is not valid:)"}));
  EXPECT_EQ(err.message().find("\"ok\""), std::string::npos);
}

TEST(PolicyDecoding, Failures) {
  const char* cases[] = {
      "",
      "  \n ",
      R"({"bots": [)",
      R"({"bots": [}]})",
      R"({"dnsbl": "yes", "bots": [{"name": "a", "path_regex": "", "action": "DENY"}]})",
      R"({"dnsbl": 1})",
      R"({"bots": {}})",
      R"({"bots": [5]})",
      R"({"bots": [{"name": 5}]})",
      R"({"bots": [{"path_regex": true}]})",
      R"({"bots": [{"action": ["DENY"]}]})",
      "[]",
      "5",
      "\"bots\"",
      "nul",
  };
  for (const char* document : cases) {
    const Error err = loadError(document);
    EXPECT_TRUE(err.message().starts_with("can't parse policy config JSON test.json: json: "))
        << document << " -> " << err.message();
  }
  EXPECT_EQ(loadError("").message(),
            "can't parse policy config JSON test.json: json: unexpected end of JSON input");
  EXPECT_EQ(loadError(R"({"dnsbl": "yes"})").message(),
            "can't parse policy config JSON test.json: json: cannot decode string into field "
            "\"dnsbl\" of type bool");
  EXPECT_NE(loadError(R"({"bots": [{}, {"name": 5}]})").message().find("bots[1].name"),
            std::string::npos);
}

TEST(PolicyDecoding, AcceptedDocuments) {
  const struct {
    const char* document;
    bool dnsbl;
  } cases[] = {
      {R"({"bots": [{"name": "a", "user_agent_regex": "", "action": "DENY"}]})", false},
      {R"({"bots": [{"name": "a", "user_agent_regex": "", "action": "DENY"}], "dnsbl": false})",
       false},
      {R"({"bots": [{"name": "a", "user_agent_regex": "", "action": "DENY"}], "dnsbl": null})",
       false},
      // Keys match regardless of case; unknown keys are ignored at every level.
      {R"({"Bots": [{"NAME": "a", "User_Agent_Regex": "", "ACTION": "DENY", "x": [[{}]]}],
           "DNSBL": true, "extra": {"bots": 5}})",
       true},
      // Whatever follows the first value is never looked at.
      {R"({"bots": [{"name": "a", "user_agent_regex": "", "action": "DENY"}], "dnsbl": true}
          {"broken": )",
       true},
      {R"({"bots": [{"name": "a", "user_agent_regex": "", "action": "DENY"}]}garbage)", false},
  };
  for (const auto& c : cases) {
    auto parsed = ParseConfig(c.document, "test.json");
    ASSERT_TRUE(parsed.ok()) << c.document << " -> " << parsed.error().message();
    ASSERT_EQ(parsed->Bots.size(), 1u) << c.document;
    EXPECT_EQ(parsed->Bots[0].Name, "a");
    ASSERT_TRUE(parsed->Bots[0].UserAgent);
    EXPECT_EQ(parsed->Bots[0].UserAgent->pattern(), "");
    EXPECT_FALSE(parsed->Bots[0].Path);
    EXPECT_EQ(parsed->DNSBL, c.dnsbl) << c.document;
    EXPECT_EQ(parsed->orig.Bots.size(), 1u);
  }
}

TEST(PolicyDecoding, DuplicateNamesKeepDocumentOrder) {
  auto parsed = ParseConfig(R"({"bots": [
      {"name": "same", "path_regex": "^/a$", "action": "DENY"},
      {"name": "same", "user_agent_regex": "b", "action": "CHALLENGE"}]})",
                            "test.json");
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  ASSERT_EQ(parsed->Bots.size(), 2u);
  EXPECT_EQ(parsed->Bots[0].Path->pattern(), "^/a$");
  EXPECT_EQ(parsed->Bots[0].Action, "DENY");
  EXPECT_EQ(parsed->Bots[1].UserAgent->pattern(), "b");
  EXPECT_EQ(parsed->Bots[1].Action, "CHALLENGE");
}

// A document longer than any read buffer, followed by garbage: the reader must stop at the end
// of the value wherever the chunk boundaries fall.
TEST(PolicyDecoding, LongDocumentFromStream) {
  std::string document = R"({"bots": [)";
  for (int i = 0; i < 500; ++i) {
    if (i) document += ',';
    document += R"({"name": "r)" + std::to_string(i) + R"(", "path_regex": "^/p)" +
                std::to_string(i) + R"($", "action": "ALLOW"})";
  }
  document += "]}   }}} not json";
  std::istringstream stream(document);
  auto parsed = ParseConfig(stream, "long.json");
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  ASSERT_EQ(parsed->Bots.size(), 500u);
  EXPECT_EQ(parsed->Bots[499].Name, "r499");
  EXPECT_EQ(parsed->Bots[499].Path->pattern(), "^/p499$");
}

TEST(PolicyDecoding, NewParsedConfigStartsEmpty) {
  Config config;
  config.DNSBL = true;
  config.Bots.push_back({"a", "ua", std::nullopt, "DENY"});
  const ParsedConfig parsed = NewParsedConfig(config);
  EXPECT_TRUE(parsed.Bots.empty());
  EXPECT_FALSE(parsed.DNSBL);
  ASSERT_EQ(parsed.orig.Bots.size(), 1u);
  EXPECT_EQ(parsed.orig.Bots[0].UserAgentRegex, "ua");
}

}  // namespace
}  // namespace quorvin::policy
