// The gate's own per-request work beside the network: the challenge derivation, the pages, and
// the pass-token check with and without the memo of verified tokens (the peer of the memo is
// the plain verification, measured in the same run).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "lib/challenge/challenge_for.hpp"
#include "lib/challenge/fingerprint.hpp"
#include "lib/token/mint_token.hpp"
#include "lib/token/verified_tokens.hpp"
#include "lib/token/verify_token.hpp"
#include "ornel/ornel.hpp"
#include "web/page_markup.hpp"

namespace quorvin {
namespace {

// Generated on the first call and then shared by the whole process, so a token minted here
// verifies under the same keys in every benchmark below.
const token::KeySet& Key() {
  static const token::KeySet key = *token::KeySet::Generate();
  return key;
}

void BM_ChallengeFor(benchmark::State& state) {
  // Derived once, outside the loop, so the timed part is ChallengeFor itself plus one clock read
  // an iteration.
  const challenge::Fingerprint fp = *challenge::FingerprintOf(Key().signer().seed());
  for (auto _ : state) {
    benchmark::DoNotOptimize(challenge::ChallengeFor(
        "en-GB,en;q=0.9", "203.0.113.7",
        "Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0",
        std::chrono::system_clock::now(), fp, 4));
  }
}
BENCHMARK(BM_ChallengeFor);

void BM_RenderChallengePage(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(web::RenderChallengePage("devel", ornel::URL));
}
BENCHMARK(BM_RenderChallengePage);

void BM_RenderErrorPage(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(web::RenderErrorPage(
        "devel", ornel::URL, "Access Denied: error code 0123456789abcdef<script>"));
  }
}
BENCHMARK(BM_RenderErrorPage);

// A pass with a 64-character challenge and response, signed by Key() and stamped with the current
// time. The callers check it against NowUnix(), which reads the same clock.
std::string Token() {
  return *token::MintToken(std::string(64, 'c'), 12345, std::string(64, '0'), Key(),
                           std::chrono::system_clock::now());
}
std::int64_t NowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void BM_PassTokenVerify(benchmark::State& state) {
  const std::string token = Token();
  for (auto _ : state) {
    // The clock is read inside the loop here and in BM_PassTokenMemo alike, so its cost weighs
    // equally on both rows. The result is checked so that a quick rejection is reported as an
    // error and not as a fast verification.
    auto claims = token::VerifyToken(token, Key().signer().pub, NowUnix());
    if (!claims) state.SkipWithError("token did not verify");
  }
}
BENCHMARK(BM_PassTokenVerify);

void BM_PassTokenMemo(benchmark::State& state) {
  const std::string token = Token();
  // Built once per run, outside the loop: the first iteration finds it empty and pays for a full
  // verification, and later ones present the same token again.
  token::VerifiedTokens memo(1024);
  for (auto _ : state) {
    auto claims = memo.Verify(token, Key(), NowUnix());
    if (!claims) state.SkipWithError("token did not verify");
  }
}
BENCHMARK(BM_PassTokenMemo);

}  // namespace
}  // namespace quorvin
