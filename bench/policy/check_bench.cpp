// Evaluation of the built-in policy: the per-request cost of the rule scan.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "data/bot_policies.hpp"
#include "lib/policy/check.hpp"

namespace {

using quorvin::policy::ParsedConfig;

const ParsedConfig& builtIn() {
  static const ParsedConfig policy = [] {
    auto parsed = quorvin::policy::ParseConfig(quorvin::data::BotPolicies[0].data, "built-in");
    if (!parsed) {
      std::cerr << parsed.error().message() << "\n";
      std::abort();
    }
    return *parsed;
  }();
  return policy;
}

void run(benchmark::State& state, const std::string& userAgent, const std::string& path) {
  const ParsedConfig& policy = builtIn();
  for (auto _ : state) {
    auto result = quorvin::policy::Check(policy, userAgent, path);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(state.iterations() * (userAgent.size() + path.size()));
}

// Matches the last rule after twelve misses.
void BM_CheckBrowser(benchmark::State& state) {
  run(state,
      "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/126.0.0.0 Safari/537.36",
      "/articles/2024/some-page");
}

// Matches nothing: every rule is tried.
void BM_CheckCurl(benchmark::State& state) { run(state, "curl/8.0.1", "/"); }

// A long User-Agent built to make a backtracking engine struggle; matching stays linear.
void BM_CheckHostile(benchmark::State& state) {
  std::string userAgent;
  for (int i = 0; i < state.range(0) / 8; ++i) userAgent += "+http:/.";
  run(state, userAgent, "/" + std::string(state.range(0), 'a') + ".rs");
}

BENCHMARK(BM_CheckBrowser);
BENCHMARK(BM_CheckCurl);
BENCHMARK(BM_CheckHostile)->Arg(1 << 10)->Arg(1 << 14);

}  // namespace

BENCHMARK_MAIN();
