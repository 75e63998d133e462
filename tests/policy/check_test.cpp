/*
 * Checks how a request's user agent, path and client address are matched against bot rules, and
 * which decision comes out. decide() runs the linear Check() and a RuleScreen over the same policy
 * and fails when they differ, so a case that goes through it tests both matchers. builtIn() parses
 * the embedded policy once and shares it among the BuiltInPolicy tests, while the other tests use
 * small policies made for one point. Rules that depend on an address or a proven domain are also
 * tested through NextMatch() and RuleScreen::Next(), which give the index of the next matching
 * rule, or the number of rules when none is left.
 */
#include "lib/policy/check.hpp"

#include <gtest/gtest.h>

#include <string>

#include "data/bot_policies.hpp"
#include "lib/policy/regex.hpp"
#include "lib/policy/rule_screen.hpp"
#include "lib/utils/sha256sum.hpp"

namespace quorvin::policy {
namespace {

// The static is initialised on the first call and stays alive for the whole run, so references
// into its Bots stay valid between tests. The lambda uses EXPECT because the fatal ASSERT macros
// need a function returning void.
const ParsedConfig& builtIn() {
  static const ParsedConfig policy = [] {
    EXPECT_EQ(data::BotPolicies.size(), 1u);
    EXPECT_EQ(data::BotPolicies[0].name, "botPolicies.json");
    auto parsed = ParseConfig(data::BotPolicies[0].data, "(data)/botPolicies.json");
    EXPECT_TRUE(parsed.ok()) << parsed.error().message();
    // After a failed parse the tests go on with an empty policy instead of dereferencing an error.
    return parsed.ok() ? *parsed : ParsedConfig{};
  }();
  return policy;
}

// Every decision is made twice, by the rule-by-rule scan and by the screen of expression sets,
// which must agree.
std::pair<CheckResult, const Bot*> decide(const ParsedConfig& policy, std::string_view userAgent,
                                          std::string_view path) {
  // The compared pair includes the Bot pointer, so both matchers must land on the same rule object
  // and not merely on equal names.
  const auto scanned = Check(policy, userAgent, path);
  EXPECT_EQ(RuleScreen(policy).Check(userAgent, path), scanned) << userAgent << " " << path;
  return scanned;
}

// In the built-in policy this agent ends at generic-browser unless an earlier path rule matches,
// so table rows can vary the path alone.
constexpr const char* kFirefox =
    "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0";

TEST(BuiltInPolicy, Shape) {
  const ParsedConfig& policy = builtIn();
  EXPECT_TRUE(policy.DNSBL);
  // A fatal check, because front() and back() below are undefined on an empty vector. The
  // positions matter as well: the first match wins, so generic-browser in last place gets only
  // what no earlier rule took.
  ASSERT_EQ(policy.Bots.size(), 13u);
  EXPECT_EQ(policy.Bots.front().Name, "amazonbot");
  EXPECT_EQ(policy.Bots.back().Name, "generic-browser");
}

TEST(BuiltInPolicy, Decisions) {
  const struct {
    std::string userAgent;
    std::string path;
    const char* name;
    const char* rule;
  } cases[] = {
      {"curl/8.0", "/", "default/allow", "ALLOW"},
      {"", "/", "default/allow", "ALLOW"},
      {kFirefox, "/page", "bot/generic-browser", "CHALLENGE"},
      {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "HeadlessChrome/126.0.0.0 Safari/537.36",
       "/", "bot/headless-chrome", "DENY"},
      // A crawler's own User-Agent alone proves nothing (the gate proves its address by DNS).
      {"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)", "/",
       "bot/generic-browser", "CHALLENGE"},
      // The dots of the crawler address are literal.
      {"Mozilla/5.0 (compatible; +http://wwwXgoogle.com/bot.html)", "/", "bot/generic-browser",
       "CHALLENGE"},
      {"Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)", "/",
       "bot/generic-browser", "CHALLENGE"},
      {"Mozilla/5.0 (compatible; Qwantbot/1.0; +https://help.qwant.com/bot/)", "/",
       "bot/generic-browser", "CHALLENGE"},
      {"Mozilla/5.0 (compatible; +https://github.com/US-Artificial-Intelligence/scraper)", "/",
       "bot/us-artificial-intelligence-scraper", "DENY"},
      {"Mozilla/5.0 (compatible; Amazonbot/0.1; +https://developer.amazon.com/support/amazonbot)",
       "/", "bot/amazonbot", "DENY"},
      {"Lightpanda/1.0", "/", "bot/lightpanda", "DENY"},
      {"x Lightpanda/1.0", "/", "default/allow", "ALLOW"},
      {kFirefox, "/robots.txt", "bot/robots-txt", "ALLOW"},
      {kFirefox, "/favicon.ico", "bot/favicon", "ALLOW"},
      {kFirefox, "/favicon.ico/x", "bot/generic-browser", "CHALLENGE"},
      {kFirefox, "/.well-known/security.txt", "bot/well-known", "ALLOW"},
      {kFirefox, "/index.xml", "bot/rss-readers", "ALLOW"},
      // Path rules come before the headless rules.
      {"HeadlessChrome", "/feed.atom", "bot/rss-readers", "ALLOW"},
      // The caller hands over the path without its query, already percent-decoded.
      {kFirefox, "/feed.rss", "bot/rss-readers", "ALLOW"},
      {kFirefox, "/feed", "bot/generic-browser", "CHALLENGE"},
      {kFirefox, "/favicon.ico" /* from /favicon%2Eico */, "bot/favicon", "ALLOW"},
      {kFirefox, "/index.xml\n", "bot/generic-browser", "CHALLENGE"},
  };
  for (const auto& c : cases) {
    const auto [result, bot] = decide(builtIn(), c.userAgent, c.path);
    EXPECT_EQ(result.Name, c.name) << c.userAgent << " " << c.path;
    EXPECT_EQ(result.Rule, c.rule) << c.userAgent << " " << c.path;
    // The view makes this a comparison of text; two const char pointers would be compared by
    // address.
    if (std::string_view(c.name) == "default/allow") {
      EXPECT_EQ(bot, nullptr);
    } else {
      // No rule matched means a null pointer, so this must stop the test before the name is read.
      ASSERT_NE(bot, nullptr);
      EXPECT_EQ("bot/" + bot->Name, c.name);
    }
  }
}

// The three crawler rules match their crawlers' User-Agents and then want the proof of a domain.
TEST(BuiltInPolicy, CrawlersNeedTheirDomains) {
  const struct {
    const char* userAgent;
    const char* rule;
    std::vector<std::string> domains;
  } cases[] = {
      {"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
       "googlebot",
       {"googlebot.com", "google.com", "googleusercontent.com"}},
      {"Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)",
       "bingbot",
       {"search.msn.com"}},
      {"Mozilla/5.0 (compatible; Qwantbot/1.0; +https://help.qwant.com/bot/)",
       "qwantbot",
       {"qwant.com"}},
  };
  for (const auto& c : cases) {
    // The address is absent and no domain is proven, yet NextMatch() still stops at the crawler
    // rule, because its expression matches. Check() passes over the same rule, which is why these
    // agents end at generic-browser in the Decisions table.
    const std::size_t i = NextMatch(builtIn(), Request{c.userAgent, "/", std::nullopt}, 0);
    // The result equals Bots.size() when nothing matches, so it must be bounded before it is used
    // as an index.
    ASSERT_LT(i, builtIn().Bots.size()) << c.userAgent;
    EXPECT_EQ(builtIn().Bots[i].Name, c.rule);
    // Vector equality also compares order, so the domains must be listed as in the policy.
    EXPECT_EQ(builtIn().Bots[i].VerifiedDomains, c.domains);
    EXPECT_EQ(builtIn().Bots[i].Action, "ALLOW");
  }
}

// The digest is a fixed literal, so a change to the hashed layout, or to this rule's name or
// expression, shows up here.
TEST(BuiltInPolicy, AmazonbotChecksum) {
  const Bot& amazonbot = builtIn().Bots.front();
  const auto hash = amazonbot.Hash();
  ASSERT_TRUE(hash.ok());
  // SHA-256 of "amazonbot::::Amazonbot".
  EXPECT_EQ(*hash, "43d21d695d7e7ddf00a97868e9b04ab88f9c6013915531a76081d4f7422a7b96");
}

// The hashed text is name, path expression and user agent expression, in that order, joined by
// "::". A missing expression leaves its place empty: a rule with only an agent gets four colons in
// a row, one with only a path ends in two.
TEST(Bot, HashTextLayout) {
  const struct {
    Bot bot;
    const char* text;
  } cases[] = {
      {Bot("ua-only", CompileRegex("^curl/"), nullptr, "DENY"), "ua-only::::^curl/"},
      {Bot("path-only", nullptr, CompileRegex("^/x$"), "DENY"), "path-only::^/x$::"},
      // The action does not take part.
      {Bot("path-only", nullptr, CompileRegex("^/x$"), "ALLOW"), "path-only::^/x$::"},
      {Bot("both", CompileRegex("u"), CompileRegex("p"), "DENY"), "both::p::u"},
  };
  for (const auto& c : cases) {
    const auto hash = c.bot.Hash();
    ASSERT_TRUE(hash.ok());
    EXPECT_EQ(*hash, *utils::SHA256sum(c.text)) << c.text;
  }
}

TEST(Check, EmptyUserAgentMatchesEmptyAndAnchoredRules) {
  // An empty agent is tested like any other text and is not skipped as absent. The empty
  // expression is likewise a real one, which matches everything.
  for (const char* expression : {"^$", ""}) {
    auto policy = ParseConfig(std::string(R"({"bots": [{"name": "none", "user_agent_regex": ")") +
                                  expression + R"(", "action": "DENY"}]})",
                              "test.json");
    ASSERT_TRUE(policy.ok()) << policy.error().message();
    // The parentheses around CheckResult keep the comma inside its braces from splitting the
    // macro's arguments.
    EXPECT_EQ(decide(*policy, "", "/").first, (CheckResult{"bot/none", "DENY"})) << expression;
  }
}

TEST(Check, UserAgentTestedBeforePathWithinARule) {
  // Built by hand because ParseConfig() rejects a rule that has both expressions. For the matchers
  // either one is enough: "agent" on /other and "nobody" on /p both hit the first rule.
  ParsedConfig policy;
  policy.Bots.emplace_back("both", CompileRegex("agent"), CompileRegex("^/p$"), "DENY");
  policy.Bots.emplace_back("later", CompileRegex("agent"), nullptr, "ALLOW");
  EXPECT_EQ(decide(policy, "agent", "/other").first.Name, "bot/both");
  EXPECT_EQ(decide(policy, "nobody", "/p").first.Name, "bot/both");
  EXPECT_EQ(decide(policy, "nobody", "/other").first.Name, "default/allow");
}

TEST(Check, EarliestRuleWinsWhicheverSideMatched) {
  ParsedConfig policy;
  policy.Bots.emplace_back("path-first", nullptr, CompileRegex("^/p$"), "ALLOW");
  policy.Bots.emplace_back("agent-second", CompileRegex("agent"), nullptr, "DENY");
  policy.Bots.emplace_back("path-third", nullptr, CompileRegex("^/q$"), "DENY");
  EXPECT_EQ(decide(policy, "agent", "/p").first.Name, "bot/path-first");
  EXPECT_EQ(decide(policy, "agent", "/q").first.Name, "bot/agent-second");
  EXPECT_EQ(decide(policy, "other", "/q").first.Name, "bot/path-third");
  // With no rules at all, both matchers must still fall back to the default.
  EXPECT_EQ(decide(ParsedConfig{}, "agent", "/p").first.Name, "default/allow");
}

// A screen remembers recent answers per thread: they must not leak between sides or screens.
TEST(RuleScreen, RememberedAnswersStayWithTheirScreenAndSide) {
  // Both policies use the same expression, one on the agent and one on the path, and the calls
  // swap the same two texts. An answer stored without its side or its screen would therefore give
  // a wrong name.
  ParsedConfig agentRule, pathRule;
  agentRule.Bots.emplace_back("agent", CompileRegex("^/p$"), nullptr, "DENY");
  pathRule.Bots.emplace_back("path", nullptr, CompileRegex("^/p$"), "DENY");
  const RuleScreen byAgent(agentRule), byPath(pathRule);
  // The second round repeats texts the screens have already seen, so remembered answers are tested
  // as well as fresh ones.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(byAgent.Check("/p", "/z").first.Name, "bot/agent");
    EXPECT_EQ(byAgent.Check("/z", "/p").first.Name, "default/allow");
    EXPECT_EQ(byPath.Check("/p", "/z").first.Name, "default/allow");
    EXPECT_EQ(byPath.Check("/z", "/p").first.Name, "bot/path");
  }
}

// A byte that is not valid UTF-8 is one character to the rules, in requests and documents alike:
// it must not let a request slip past "." or a negated class.
TEST(Check, InvalidUTF8CountsAsOneCharacter) {
  EXPECT_EQ(decide(builtIn(), "Lightpanda/\xff", "/").first.Name, "bot/lightpanda");
  // \xc3 announces a two-byte character, but a dot cannot complete it. If the dot were swallowed
  // with it, the path would no longer end in .xml.
  EXPECT_EQ(decide(builtIn(), kFirefox, "/a\xc3.xml").first.Name, "bot/rss-readers");

  // Raw literals do not interpret escapes, so the literal is closed around \xfe to put the actual
  // bad byte into the document.
  auto policy = ParseConfig(R"({"bots": [
      {"name": "one", "user_agent_regex": "^a.b$", "action": "DENY"},
      {"name": "raw", "user_agent_regex": "^x)"
                            "\xfe"
                            R"($", "action": "DENY"},
      {"name": "class", "path_regex": "^/[^/]$", "action": "DENY"}]})",
                            "test.json");
  ASSERT_TRUE(policy.ok()) << policy.error().message();
  // Literals are split after a hex escape because the following b is a hex digit and would be read
  // as part of it. ^a.b$ needs three characters: \xc3\xa9 is one, so it fits, while three bad
  // bytes make five in all.
  const struct {
    std::string userAgent, path;
    const char* name;
  } cases[] = {
      {"a\xff"
       "b",
       "/", "bot/one"},
      {"a\xed\xa0\x80"
       "b",
       "/", "default/allow"},  // an encoded surrogate is three bad bytes
      {"a\xc3\xa9"
       "b",
       "/", "bot/one"},
      {"x\x80", "/", "bot/raw"},  // both sides read as U+FFFD
      {"x\xef\xbf\xbd", "/", "bot/raw"},
      {"curl", "/\xf0\x9f", "default/allow"},  // a truncated sequence is two characters
      {"curl", "/\xf0", "bot/class"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide(*policy, c.userAgent, c.path).first.Name, c.name) << c.userAgent << c.path;
  }
}

// Rules with conditions on the client address: evaluation stays first match in document order,
// and the screen's answer from any starting rule is the scan's.
TEST(Check, NetworkAndVerifiedRulesKeepDocumentOrder) {
  auto policy = ParseConfig(R"({"bots": [
      {"name": "office", "remote_addresses": ["192.0.2.0/24"], "action": "ALLOW"},
      {"name": "crawler", "user_agent_regex": "bot", "verified_domains": ["example.com"],
       "action": "ALLOW"},
      {"name": "hosting", "user_agent_regex": "Mozilla",
       "remote_addresses": ["198.51.100.0/24", "2001:db8::/32"], "action": "DENY"},
      {"name": "feeds", "path_regex": "\\.xml$", "action": "ALLOW"},
      {"name": "generic", "user_agent_regex": "Mozilla", "action": "CHALLENGE"},
      {"name": "v6-net", "remote_addresses": ["2001:db8:1::/48"], "action": "DENY"}]})",
                            "test.json");
  ASSERT_TRUE(policy.ok()) << policy.error().message();
  const RuleScreen screen(*policy);
  // An expression and a network in one rule must both match. 2001:db8:1::5 lies in the networks of
  // rules 2 and 5; "Mozilla" stops at 2, but "curl" fails that expression and reaches 5. An
  // IPv4-mapped address counts as its IPv4 address, and 6 is the number of rules, meaning no
  // match.
  const struct {
    const char* userAgent;
    const char* path;
    const char* address;  // none when null
    std::size_t next;     // NextMatch from the first rule
    const char* name;     // the decision when no proof succeeds
  } cases[] = {
      {"Mozilla", "/", "192.0.2.5", 0, "bot/office"},
      {"curl", "/", "::ffff:192.0.2.1", 0, "bot/office"},
      {"bot", "/", nullptr, 1, "default/allow"},
      {"bot Mozilla", "/", "198.51.100.1", 1, "bot/hosting"},
      {"Mozilla", "/a.xml", "198.51.100.1", 2, "bot/hosting"},
      {"Mozilla", "/a.xml", "203.0.113.1", 3, "bot/feeds"},
      {"Mozilla", "/", nullptr, 4, "bot/generic"},
      {"Mozilla", "/", "2001:db8:1::5", 2, "bot/hosting"},
      {"curl", "/", "2001:db8:1::5", 5, "bot/v6-net"},
      {"curl", "/", "2001:db9::5", 6, "default/allow"},
  };
  for (const auto& c : cases) {
    Request request{c.userAgent, c.path, std::nullopt};
    if (c.address != nullptr) {
      request.RemoteAddress = ParseAddress(c.address);
      // Without this check a mistyped address in the table would pass for a request with no
      // address.
      ASSERT_TRUE(request.RemoteAddress) << c.address;
    }
    const std::string label =
        std::string(c.userAgent) + " " + c.path + " " + (c.address != nullptr ? c.address : "-");
    EXPECT_EQ(NextMatch(*policy, request, 0), c.next) << label;
    // The range includes the index just past the last rule, where a caller arrives after rejecting
    // the last one.
    for (std::size_t from = 0; from <= policy->Bots.size(); ++from) {
      EXPECT_EQ(screen.Next(request, from), NextMatch(*policy, request, from)) << label << from;
    }
    EXPECT_EQ(Check(*policy, request).first.Name, c.name) << label;
    EXPECT_EQ(screen.Check(request), Check(*policy, request)) << label;
  }
}

TEST(CheckResult, LogValueGroup) {
  const CheckResult result{"bot/x", "DENY"};
  const auto group = result.LogValue();
  // Entries are checked by position, so the name must come before the rule.
  EXPECT_EQ(group[0], (std::pair<std::string_view, std::string_view>{"name", "bot/x"}));
  EXPECT_EQ(group[1], (std::pair<std::string_view, std::string_view>{"rule", "DENY"}));
}

}  // namespace
}  // namespace quorvin::policy
