/*
 * Feeds policy documents to ParseConfig and checks either the exact error text or the rules that
 * come out. Two stages can fail and the tests keep them apart: decoding stops with one "can't
 * parse policy config JSON" message, while validation gathers the problems of the rules under a
 * "config is not valid:" heading. Validation errors are checked twice, by message lines and by
 * kind through Error::is, so wording and matching are both pinned. Failing documents mostly go
 * through loadError and lines; accepted ones are read through the parsed Bots, with orig holding
 * the configuration as it was written. The last tests use the stream form of ParseConfig, where
 * the document arrives in pieces.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "lib/policy/networks.hpp"
#include "lib/policy/parsed_config.hpp"
#include "lib/policy/policy_errors.hpp"

namespace quorvin::policy {
namespace {

// Parses a document that must be refused and hands back its error. EXPECT is used because ASSERT
// returns without a value and so cannot stand in a function that returns one. If the document is
// accepted after all, the failure is recorded and an empty Error goes back, so the caller's own
// checks still run.
Error loadError(std::string_view document) {
  auto parsed = ParseConfig(document, "test.json");
  EXPECT_FALSE(parsed.ok()) << document;
  return parsed.ok() ? Error() : parsed.error();
}

// Splits a message so that tests can compare it line by line. std::getline drops the newline, so
// "a\nb" and "a\nb\n" both give two entries: a trailing newline cannot be seen in the result and
// has to be checked on the message itself.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Two rules with two problems apiece: validation must go on after the first problem of a rule and
// after the first bad rule.
TEST(PolicyValidation, ReportsEveryProblemOfEveryRule) {
  const Error err = loadError(R"({"bots": [
      {"name": "x", "action": "allow"},
      {"name": "y", "path_regex": "(", "action": "DENY"}]})");
  const auto got = lines(err.message());
  // One line for the whole config, then three per rule: 1 + 3 + 3 = 7. Rule "x" has a heading and
  // two problems; rule "y" has a heading, the kind of problem, and the regex engine's description
  // on a line of its own. The check is fatal because the indexes below reach got[6].
  ASSERT_EQ(got.size(), 7u) << err.message();
  EXPECT_EQ(got[0], "config is not valid:");
  EXPECT_EQ(got[1], R"(config: bot entry for "x" is not valid:)");
  EXPECT_EQ(got[2], "config.Bot: must set either user_agent_regex, path_regex");
  EXPECT_EQ(got[3], R"(config.Bot: unknown action: "allow")");
  EXPECT_EQ(got[4], R"(config: bot entry for "y" is not valid:)");
  EXPECT_EQ(got[5], "config.Bot: invalid path regex");
  EXPECT_NE(got[6].find("missing )"), std::string::npos) << got[6];
  // lines() would hide a final newline, so it is ruled out here.
  EXPECT_NE(err.message().back(), '\n');

  // The kinds sit below the config heading and the rule heading, and is() must find them there,
  // whichever rule they came from. The two negative checks show that it does not simply match
  // every validation error.
  EXPECT_TRUE(err.is(ErrBotMustHaveUserAgentOrPath));
  EXPECT_TRUE(err.is(ErrUnknownAction));
  EXPECT_TRUE(err.is(ErrInvalidPathRegex));
  EXPECT_FALSE(err.is(ErrBotMustHaveName));
  EXPECT_FALSE(err.is(ErrInvalidUserAgentRegex));
}

TEST(PolicyValidation, NoRules) {
  // Missing, empty and null lists, and a null document, all count as having no rules. The last
  // document repeats the "bots" key: its second, empty list replaces the first, so the rule given
  // there does not survive.
  for (const char* document : {"{}", R"({"bots": []})", R"({"bots": null})", "null",
                               R"({"bots": [{"name": "a", "path_regex": "", "action": "DENY"}],
                                   "bots": []})"}) {
    const Error err = loadError(document);
    EXPECT_EQ(err.message(), "config is not valid:\nconfig: must define at least one (1) bot rule")
        << document;
    EXPECT_TRUE(err.is(ErrNoBotRulesDefined)) << document;
  }
}

// One rule that breaks several conditions at once, which fixes the order of the checks: name,
// choice of expressions, compiling the expressions, action. Setting both expressions is an error,
// yet they are still compiled, so "a[" is reported as well.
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
  // The path expression "ok" compiles, so having both expressions set must not mark it as invalid.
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
    // The entries are compared as whole lines. In the last case the decoded action holds a real
    // newline and quotes; the message writes them escaped, which keeps the entry on one line.
    // Printed raw, it would be split here and the comparison would fail.
    auto got = lines(loadError(c.document).message());
    // Guards the erase below: begin() + 2 is undefined when there are fewer than two lines.
    ASSERT_GE(got.size(), 2u) << c.document;
    got.erase(got.begin(), got.begin() + 2);
    EXPECT_EQ(got, c.entries) << c.document;
  }
}

// The valid second rule must leave no trace between its bad neighbours. The third rule is bad only
// through its action: "deny" is not "DENY", since action values are matched by case although keys
// are not.
TEST(PolicyValidation, ThreeBadRulesThreeBlocksInOrder) {
  const Error err = loadError(R"({"bots": [
      {"name": "one", "action": "DENY"},
      {"name": "ok", "path_regex": "x", "action": "DENY"},
      {"name": "two", "path_regex": "x", "action": "deny"},
      {"name": "three", "user_agent_regex": "(?<", "action": "CHALLENGE"}]})");
  const auto got = lines(err.message());
  std::vector<std::string> headings;
  // Keeps just the rule headings, because the blocks differ in length and one contains the regex
  // engine's own text.
  for (const auto& line : got) {
    if (line.starts_with("config: bot entry")) headings.push_back(line);
  }
  EXPECT_EQ(headings, (std::vector<std::string>{R"(config: bot entry for "one" is not valid:)",
                                                R"(config: bot entry for "two" is not valid:)",
                                                R"(config: bot entry for "three" is not valid:)"}));
  EXPECT_EQ(err.message().find("\"ok\""), std::string::npos);
}

TEST(PolicyValidation, NetworkAndDomainConditions) {
  const struct {
    const char* rule;
    std::vector<std::string> entries;  // after the heading lines
  } cases[] = {
      // Networks alone make a rule; domains alone do not.
      {R"("remote_addresses": ["192.0.2.0/24"], "action": "ALLOW")", {}},
      {R"("verified_domains": ["googlebot.com"], "action": "ALLOW")",
       {"config.Bot: must set either user_agent_regex, path_regex"}},
      {R"("remote_addresses": null, "action": "ALLOW")",
       {"config.Bot: must set either user_agent_regex, path_regex"}},
      {R"("path_regex": "x", "remote_addresses": [], "verified_domains": [], "action": "ALLOW")",
       {"config.Bot: remote_addresses must list at least one network",
        "config.Bot: verified_domains must list at least one domain"}},
      // Every bad item is named, after the problems of the expressions and the action.
      {R"("user_agent_regex": "(", "action": "allow",
          "remote_addresses": ["192.0.2.0/24", "192.0.2.1/24", "10.0.0.0/33", "example.com"],
          "verified_domains": ["google.com", "*.google.com", "google..com"])",
       {"config.Bot: invalid user agent regex", "(the engine's description)",
        R"(config.Bot: unknown action: "allow")",
        R"(config.Bot: invalid remote address: "192.0.2.1/24": bits set after the prefix length)",
        R"(config.Bot: invalid remote address: "10.0.0.0/33": prefix length out of range)",
        R"(config.Bot: invalid remote address: "example.com": not an IP address)",
        R"(config.Bot: invalid verified domain: "*.google.com")",
        R"(config.Bot: invalid verified domain: "google..com")"}},
  };
  for (const auto& c : cases) {
    // Each case is a bare run of members without braces; the name is put in front and the object
    // closed here. The name is therefore valid in all cases and never adds an entry.
    const std::string document = std::string(R"({"bots": [{"name": "n", )") + c.rule + "}]}";
    auto parsed = ParseConfig(document, "test.json");
    // An empty list of entries means that the rule must load. The message in the next line is
    // evaluated only if the expectation fails, so error() is not asked for on a parsed config.
    if (c.entries.empty()) {
      EXPECT_TRUE(parsed.ok()) << document << " -> " << parsed.error().message();
      continue;
    }
    ASSERT_FALSE(parsed.ok()) << document;
    auto got = lines(parsed.error().message());
    ASSERT_GE(got.size(), 2u) << document;
    EXPECT_EQ(got[1], R"(config: bot entry for "n" is not valid:)");
    got.erase(got.begin(), got.begin() + 2);
    // Fatal, because the loop uses one index for both lists. The placeholder entry counts too: the
    // engine's description must take up one line, though its text is not compared.
    ASSERT_EQ(got.size(), c.entries.size()) << parsed.error().message();
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (c.entries[i] != "(the engine's description)") {
        EXPECT_EQ(got[i], c.entries[i]);
      }
    }
  }
  // Tells a bad item from an empty list: the networks hold one item that is no address, the
  // domains hold none. Each list must yield its own kind of error and not the other.
  const Error err = loadError(R"({"bots": [{"name": "n", "remote_addresses": ["x"],
      "verified_domains": [], "action": "ALLOW"}]})");
  for (const Error& kind : {ErrInvalidRemoteAddress, ErrEmptyVerifiedDomains}) {
    EXPECT_TRUE(err.is(kind)) << kind.message();
  }
  EXPECT_FALSE(err.is(ErrEmptyRemoteAddresses));
  EXPECT_FALSE(err.is(ErrInvalidVerifiedDomain));
}

TEST(PolicyDecoding, NetworkAndDomainLists) {
  // The last key wins, in any letter case; null makes a list absent again.
  auto parsed = ParseConfig(R"({"bots": [{"name": "a", "user_agent_regex": "x",
      "remote_addresses": ["10.0.0.0/8"], "Remote_Addresses": ["192.0.2.0/24", "2001:db8::/32"],
      "verified_domains": ["Example.COM."], "VERIFIED_DOMAINS": ["Google.com."],
      "action": "ALLOW"},
      {"name": "b", "path_regex": "x", "remote_addresses": ["10.0.0.0/8"],
       "remote_addresses": null, "action": "ALLOW"}]})",
                            "test.json");
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  const Bot& a = parsed->Bots[0];
  ASSERT_TRUE(a.RemoteAddresses);
  EXPECT_TRUE(a.RemoteAddresses->Contains(*ParseAddress("192.0.2.1")));
  EXPECT_TRUE(a.RemoteAddresses->Contains(*ParseAddress("2001:db8::1")));
  EXPECT_FALSE(a.RemoteAddresses->Contains(*ParseAddress("10.0.0.1")));
  // Domains are normalised for use: "Google.com." loses its final dot and its capitals. The copy
  // in orig keeps the spelling of the document.
  EXPECT_EQ(a.VerifiedDomains, std::vector<std::string>{"google.com"});
  EXPECT_EQ(parsed->orig.Bots[0].VerifiedDomains, std::vector<std::string>{"Google.com."});
  // Rule "b" still loads without its networks because it has a path expression. With neither
  // networks nor domains left, it needs no verification.
  EXPECT_FALSE(parsed->Bots[1].RemoteAddresses);
  EXPECT_FALSE(parsed->Bots[1].NeedsVerification());

  // Values of the wrong JSON type fail while decoding. The field path names the list itself when
  // the whole value is wrong, and adds the index when one item is: the 5 after one good network is
  // remote_addresses[1].
  const struct {
    const char* rule;
    const char* message;
  } failures[] = {
      {R"("remote_addresses": "10.0.0.0/8")",
       R"(json: cannot decode string into field "bots[0].remote_addresses" of type array of strings)"},
      {R"("verified_domains": {"a": 1})",
       R"(json: cannot decode object into field "bots[0].verified_domains" of type array of strings)"},
      {R"("remote_addresses": ["10.0.0.0/8", 5])",
       R"(json: cannot decode number into field "bots[0].remote_addresses[1]" of type string)"},
      {R"("verified_domains": [["google.com"]])",
       R"(json: cannot decode array into field "bots[0].verified_domains[0]" of type string)"},
  };
  for (const auto& c : failures) {
    const std::string document = std::string(R"({"bots": [{"name": "a", )") + c.rule +
                                 R"(, "path_regex": "x", "action": "ALLOW"}]})";
    // The message is compared whole, so no validation heading may surround it. The rest of the
    // rule is valid, which leaves the wrong type as the only problem.
    EXPECT_EQ(loadError(document).message(),
              std::string("can't parse policy config JSON test.json: ") + c.message);
  }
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
  // Covers empty, cut off and misspelt text as well as wrong types at each level. Just the common
  // prefix is checked here; the exact wording of some cases follows. Note "nul" against "null":
  // the latter decodes and is refused later for having no rules.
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
  // The path counts rules from zero, so the second rule is bots[1]. The empty rule before it
  // decodes without error and must not take the blame.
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
    // An empty expression is present, unlike a missing or null one: it is compiled with the
    // pattern "" and satisfies the need for an expression. The check is fatal since the next line
    // dereferences it.
    ASSERT_TRUE(parsed->Bots[0].UserAgent);
    EXPECT_EQ(parsed->Bots[0].UserAgent->pattern(), "");
    EXPECT_FALSE(parsed->Bots[0].Path);
    EXPECT_EQ(parsed->DNSBL, c.dnsbl) << c.document;
    EXPECT_EQ(parsed->orig.Bots.size(), 1u);
  }
}

// Names are not keys: two rules may share one, and neither replaces the other. They are told apart
// here by their expressions and actions.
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
  // Each rule takes at least 56 characters, so 500 of them make more than 28,000, and the value
  // ends far beyond the first chunk. The closing braces in the tail would be a syntax error if the
  // reader went on past the value.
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
  for (std::size_t i = 0; i < parsed->Bots.size(); ++i) {
    EXPECT_EQ(parsed->Bots[i].Name, "r" + std::to_string(i));
    EXPECT_EQ(parsed->Bots[i].Path->pattern(), "^/p" + std::to_string(i) + "$");
    EXPECT_EQ(parsed->Bots[i].Action, "ALLOW");
  }
}

// The reader takes the document in fixed-size chunks; padding moves the chunk boundary across
// every byte of a small document, and each cut must decode as the whole text does.
TEST(PolicyDecoding, EveryChunkBoundary) {
  const std::string document =
      R"({"bots": [{"name": "a\u00e9", "path_regex": "^/x$", "action": "DENY"},)"
      R"({"name": "b", "user_agent_regex": "ua", "remote_addresses": ["10.0.0.0/8"],)"
      R"( "action": "ALLOW", "unknown": [1, 2.5, true, null, {"k": "v"}]}], "dnsbl": false})";
  // Has to equal the reader's chunk size for the cuts to land on its boundary. With another value
  // the documents must still parse, but the boundary may fall outside the part under test.
  constexpr std::size_t kChunk = 4096;
  // cut is the number of document bytes that fit in the first chunk. At 0, 4096 spaces fill it and
  // the document opens the second; at 10, 4086 spaces leave room for ten bytes. The upper bound is
  // included so that the chunk also ends exactly at the final brace, with the trailing text in the
  // next one. The document must stay within kChunk bytes, or the unsigned subtraction wraps.
  for (std::size_t cut = 0; cut <= document.size(); ++cut) {
    std::istringstream stream(std::string(kChunk - cut, ' ') + document + " trailing");
    auto parsed = ParseConfig(stream, "cut.json");
    ASSERT_TRUE(parsed.ok()) << "cut at " << cut << ": " << parsed.error().message();
    ASSERT_EQ(parsed->Bots.size(), 2u) << "cut at " << cut;
    EXPECT_EQ(parsed->Bots[0].Name, "a\xc3\xa9") << "cut at " << cut;
    EXPECT_EQ(parsed->Bots[0].Path->pattern(), "^/x$") << "cut at " << cut;
    EXPECT_EQ(parsed->Bots[1].UserAgent->pattern(), "ua") << "cut at " << cut;
    EXPECT_EQ(parsed->Bots[1].Action, "ALLOW") << "cut at " << cut;
    EXPECT_FALSE(parsed->DNSBL) << "cut at " << cut;
  }
}

// NewParsedConfig stores the configuration in orig and nothing more: the rule is not compiled into
// Bots, and even DNSBL stays false although the source has it set.
TEST(PolicyDecoding, NewParsedConfigStartsEmpty) {
  Config config;
  config.DNSBL = true;
  // Designated initialisers must follow the order in which the members are declared; those left
  // out, such as the path expression, take their defaults.
  config.Bots.push_back({.Name = "a", .UserAgentRegex = "ua", .Action = "DENY"});
  const ParsedConfig parsed = NewParsedConfig(config);
  EXPECT_TRUE(parsed.Bots.empty());
  EXPECT_FALSE(parsed.DNSBL);
  ASSERT_EQ(parsed.orig.Bots.size(), 1u);
  EXPECT_EQ(parsed.orig.Bots[0].UserAgentRegex, "ua");
}

}  // namespace
}  // namespace quorvin::policy
