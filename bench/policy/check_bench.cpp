// Evaluation of the built-in policy: the per-request cost of the rule scan. The peer is the same
// first-match scan over the same expressions with the standard library's std::regex, measured
// in the same run. A rule over 5,000 networks in front of the built-in rules is measured against
// the built-in policy alone, and against a plain scan of the same networks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "data/bot_policies.hpp"
#include "lib/policy/check.hpp"
#include "lib/policy/networks.hpp"
#include "lib/policy/rule_screen.hpp"

namespace {

using quorvin::policy::ParsedConfig;

ParsedConfig parsed(std::string_view document) {
  auto parsed = quorvin::policy::ParseConfig(document, "bench");
  if (!parsed) {
    std::cerr << parsed.error().message() << "\n";
    std::abort();
  }
  return *parsed;
}

const ParsedConfig& builtIn() {
  static const ParsedConfig policy = parsed(quorvin::data::BotPolicies[0].data);
  return policy;
}

// 4,000 IPv4 /24 and 1,000 IPv6 /48 networks spread by a fixed sequence, as one DENY rule in
// front of the built-in rules.
std::vector<std::string> manyNetworks() {
  std::vector<std::string> out;
  std::uint32_t x = 12345;
  const auto next = [&x] { return x = x * 1103515245u + 12345u; };
  for (int i = 0; i < 4000; ++i) {
    const std::uint32_t v = next();
    out.push_back(std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xff) + "." +
                  std::to_string((v >> 8) & 0xff) + ".0/24");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 1000; ++i) {
    std::string text = "2001:";
    for (int group = 0; group < 2; ++group) {
      const std::uint32_t v = next() >> 16;
      for (int shift = 12; shift >= 0; shift -= 4) text += kHex[(v >> shift) & 0xf];
      text += ':';
    }
    out.push_back(text + ":/48");
  }
  return out;
}

const ParsedConfig& withNetworks() {
  static const ParsedConfig policy = [] {
    std::string document =
        R"({"bots": [{"name": "hosting", "action": "DENY", "remote_addresses": [)";
    const std::vector<std::string> networks = manyNetworks();
    for (std::size_t i = 0; i < networks.size(); ++i) {
      document += (i ? ",\"" : "\"") + networks[i] + "\"";
    }
    document += "]},";
    const std::string builtInText(quorvin::data::BotPolicies[0].data);
    document += builtInText.substr(builtInText.find('[') + 1);
    return parsed(document);
  }();
  return policy;
}

// A client outside every network: the networks rule is looked at and passed over.
quorvin::policy::Address outsideClient() { return *quorvin::policy::ParseAddress("192.0.2.77"); }

struct StdRule {
  std::regex userAgent, path;
  bool hasUserAgent, hasPath;
};

const std::vector<StdRule>& stdRules() {
  static const std::vector<StdRule> rules = [] {
    std::vector<StdRule> out;
    for (const auto& bot : builtIn().Bots) {
      out.push_back({std::regex(bot.UserAgent ? bot.UserAgent->pattern() : ""),
                     std::regex(bot.Path ? bot.Path->pattern() : ""), bool(bot.UserAgent),
                     bool(bot.Path)});
    }
    return out;
  }();
  return rules;
}

std::string browser() {
  return "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/126.0.0.0 Safari/537.36";
}

// Built to make a backtracking engine work hard: near-misses of the crawler addresses and a
// path that almost ends in a feed suffix.
std::pair<std::string, std::string> hostile(std::size_t size) {
  std::string userAgent;
  while (userAgent.size() < size) userAgent += "+http:/.";
  return {userAgent, "/" + std::string(size, 'a') + ".rs"};
}

void runCheck(benchmark::State& state, const std::string& userAgent, const std::string& path) {
  const ParsedConfig& policy = builtIn();
  for (auto _ : state) {
    auto result = quorvin::policy::Check(policy, userAgent, path);
    benchmark::DoNotOptimize(result);
  }
}

// The screen the gate uses: the expressions in two sets, recent answers remembered per thread;
// `fresh` texts defeat the memory (a new User-Agent every time).
void runScreen(benchmark::State& state, const std::string& userAgent, const std::string& path,
               bool fresh) {
  const quorvin::policy::RuleScreen screen(builtIn());
  std::uint64_t n = 0;
  std::string varied = userAgent;
  for (auto _ : state) {
    if (fresh) varied = userAgent + std::to_string(n++);
    auto result = screen.Check(varied, path);
    benchmark::DoNotOptimize(result);
  }
}

void runStd(benchmark::State& state, const std::string& userAgent, const std::string& path) {
  const auto& rules = stdRules();
  for (auto _ : state) {
    std::size_t matched = rules.size();
    for (std::size_t i = 0; i < rules.size(); ++i) {
      const StdRule& r = rules[i];
      if ((r.hasUserAgent && std::regex_search(userAgent, r.userAgent)) ||
          (r.hasPath && std::regex_search(path, r.path))) {
        matched = i;
        break;
      }
    }
    benchmark::DoNotOptimize(matched);
  }
}

// Matches the last rule after twelve misses.
void BM_CheckBrowser(benchmark::State& state) { runCheck(state, browser(), "/articles/page"); }
void BM_StdRegexBrowser(benchmark::State& state) { runStd(state, browser(), "/articles/page"); }
void BM_ScreenBrowser(benchmark::State& state) {
  runScreen(state, browser(), "/articles/page", false);
}
void BM_ScreenBrowserNewAgents(benchmark::State& state) {
  runScreen(state, browser(), "/articles/page", true);
}

// Matches nothing: every rule is tried.
void BM_CheckCurl(benchmark::State& state) { runCheck(state, "curl/8.0.1", "/"); }
void BM_StdRegexCurl(benchmark::State& state) { runStd(state, "curl/8.0.1", "/"); }
void BM_ScreenCurl(benchmark::State& state) { runScreen(state, "curl/8.0.1", "/", false); }

void BM_CheckHostile(benchmark::State& state) {
  const auto [userAgent, path] = hostile(state.range(0));
  runCheck(state, userAgent, path);
}
void BM_StdRegexHostile(benchmark::State& state) {
  const auto [userAgent, path] = hostile(state.range(0));
  runStd(state, userAgent, path);
}

// One MiB of hostile User-Agent through the screen, beside the floor of any matcher: one look
// at every byte of the same text (counting one byte value). `ab` is random "a"/"b" text, the worst
// case for a rule such as a[ab]{20}c; `printable` random printable characters.
std::string hugeText(bool ab) {
  std::mt19937 random(1);
  std::string text(std::size_t{1} << 20, 'a');
  for (char& c : text) c = ab ? "ab"[random() & 1] : char(' ' + random() % 95);
  return text;
}

void runHuge(benchmark::State& state, const ParsedConfig& policy) {
  const quorvin::policy::RuleScreen screen(policy);
  const std::string userAgent = hugeText(state.range(0) == 1);
  for (auto _ : state) {
    auto result = screen.Check(userAgent, "/");
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(userAgent.size()));
}

void BM_ScreenHugeUserAgent(benchmark::State& state) { runHuge(state, builtIn()); }
void BM_ScreenHugeUserAgentCountedClass(benchmark::State& state) {
  static const ParsedConfig policy = *quorvin::policy::ParseConfig(
      R"({"bots": [{"name": "counted", "user_agent_regex": "a[ab]{20}c", "action": "DENY"}]})",
      "counted");
  runHuge(state, policy);
}
void BM_CountByteHugeUserAgent(benchmark::State& state) {
  const std::string userAgent = hugeText(state.range(0) == 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::count(userAgent.begin(), userAgent.end(), 'H'));
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(userAgent.size()));
}

// The built-in policy behind a rule over 5,000 networks, for a browser outside them.
void BM_ScreenBrowserBehind5000Networks(benchmark::State& state) {
  const quorvin::policy::RuleScreen screen(withNetworks());
  const std::string userAgent = browser();
  const quorvin::policy::Request request{userAgent, "/articles/page", outsideClient()};
  for (auto _ : state) {
    auto result = screen.Check(request);
    benchmark::DoNotOptimize(result);
  }
}
void BM_CheckBrowserBehind5000Networks(benchmark::State& state) {
  const std::string userAgent = browser();
  const quorvin::policy::Request request{userAgent, "/articles/page", outsideClient()};
  for (auto _ : state) {
    auto result = quorvin::policy::Check(withNetworks(), request);
    benchmark::DoNotOptimize(result);
  }
}
// The peer of the merged ranges: every network tested in turn.
void BM_ScanOf5000Networks(benchmark::State& state) {
  std::vector<quorvin::policy::Network> networks;
  for (const std::string& text : manyNetworks()) {
    networks.push_back(*quorvin::policy::ParseNetwork(text));
  }
  const quorvin::policy::Address client = outsideClient();
  unsigned __int128 value = 0;
  for (int i = 12; i < 16; ++i) value = value << 8 | client[i];
  for (auto _ : state) {
    bool inside = false;
    for (const auto& n : networks) inside |= n.v4 && n.first <= value && value <= n.last;
    benchmark::DoNotOptimize(inside);
  }
}
void BM_RangesOf5000Networks(benchmark::State& state) {
  std::vector<quorvin::policy::Network> networks;
  for (const std::string& text : manyNetworks()) {
    networks.push_back(*quorvin::policy::ParseNetwork(text));
  }
  const quorvin::policy::Networks ranges(networks);
  const quorvin::policy::Address client = outsideClient();
  for (auto _ : state) benchmark::DoNotOptimize(ranges.Contains(client));
}

BENCHMARK(BM_CheckBrowser);
BENCHMARK(BM_CheckBrowserBehind5000Networks);
BENCHMARK(BM_ScreenBrowserBehind5000Networks);
BENCHMARK(BM_ScanOf5000Networks);
BENCHMARK(BM_RangesOf5000Networks);
BENCHMARK(BM_StdRegexBrowser);
BENCHMARK(BM_ScreenBrowser);
BENCHMARK(BM_ScreenBrowserNewAgents);
BENCHMARK(BM_CheckCurl);
BENCHMARK(BM_ScreenCurl);
BENCHMARK(BM_StdRegexCurl);
BENCHMARK(BM_CheckHostile)->Arg(1 << 10)->Arg(1 << 14);
// std::regex recurses per character; longer inputs overflow its stack.
BENCHMARK(BM_StdRegexHostile)->Arg(1 << 10);
// Argument 0: printable text, 1: "a"/"b" text.
BENCHMARK(BM_ScreenHugeUserAgent)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountByteHugeUserAgent)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenHugeUserAgentCountedClass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
