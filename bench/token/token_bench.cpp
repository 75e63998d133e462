// Minting and verifying pass tokens; Ed25519 dominates both.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <chrono>
#include <string>
#include <vector>

#include "lib/token/key_pair.hpp"
#include "lib/token/key_set.hpp"
#include "lib/token/mint_token.hpp"
#include "lib/token/verified_tokens.hpp"
#include "lib/token/verify_token.hpp"

namespace quorvin::token {
namespace {

const std::string kChallenge(64, 'c');
const std::string kResponse(64, 'd');

void BM_MintToken(benchmark::State& state) {
  const KeyPair key = *GenerateKeyPair();
  const auto now = std::chrono::system_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(MintToken(kChallenge, 123456, kResponse, key, now));
}
BENCHMARK(BM_MintToken);

void BM_VerifyToken(benchmark::State& state) {
  const KeyPair key = *GenerateKeyPair();
  const auto now = std::chrono::system_clock::now();
  const std::string token = *MintToken(kChallenge, 123456, kResponse, key, now);
  const auto now_unix = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  for (auto _ : state) {
    auto claims = VerifyToken(token, key.pub, now_unix);
    if (!claims) state.SkipWithError("token did not verify");
    benchmark::DoNotOptimize(claims);
  }
}
BENCHMARK(BM_VerifyToken);

// The peer: libsodium's bare Ed25519 verification of the same signed bytes, without parsing.
void BM_Ed25519VerifyOnly(benchmark::State& state) {
  const KeyPair key = *GenerateKeyPair();
  const std::string token =
      *MintToken(kChallenge, 123456, kResponse, key, std::chrono::system_clock::now());
  const std::string signed_part = token.substr(0, token.rfind('.'));
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr,
                       reinterpret_cast<const unsigned char*>(signed_part.data()),
                       signed_part.size(), key.secret.data());
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto_sign_verify_detached(
        signature, reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(),
        key.pub.bytes.data()));
  }
}
BENCHMARK(BM_Ed25519VerifyOnly);

// A shared key set of state.range(0) keys and a pass signed by its last key, named by kid: with
// three keys, a pass from before a rotation. Each row with three keys has its one-key peer.
struct SharedKeys {
  KeySet keys;
  std::string pass;
};

SharedKeys Keys(std::int64_t count) {
  std::vector<KeyPair> pairs;
  for (std::int64_t i = 0; i < count; ++i) pairs.push_back(*GenerateKeyPair());
  const KeySet last = KeySet::Shared({pairs.back()});
  std::string pass =
      *MintToken(kChallenge, 123456, kResponse, last, std::chrono::system_clock::now());
  return {KeySet::Shared(std::move(pairs)), std::move(pass)};
}

std::int64_t NowUnix() {
  return std::chrono::floor<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void BM_VerifyWithKeySet(benchmark::State& state) {
  const SharedKeys shared = Keys(state.range(0));
  const std::int64_t now = NowUnix();
  for (auto _ : state) {
    auto verified = VerifyToken(shared.pass, shared.keys, now);
    if (!verified) state.SkipWithError("token did not verify");
    benchmark::DoNotOptimize(verified);
  }
}
BENCHMARK(BM_VerifyWithKeySet)->ArgName("keys")->Arg(1)->Arg(3);

// The gate's valid-pass path: the memo of verified tokens, hit on every request after the first.
// A fixed count of iterations lets callgrind compare the instructions of the two rows exactly
// (one miss, then hits), where the time of a shared machine is too noisy for a 2 % target.
constexpr benchmark::IterationCount kMemoIterations = 1'000'000;

void BM_MemoWithKeySet(benchmark::State& state) {
  const SharedKeys shared = Keys(state.range(0));
  const std::int64_t now = NowUnix();
  VerifiedTokens memo(1024);
  for (auto _ : state) {
    auto verified = memo.Verify(shared.pass, shared.keys, now);
    if (!verified) state.SkipWithError("token did not verify");
    benchmark::DoNotOptimize(verified);
  }
}
BENCHMARK(BM_MemoWithKeySet)->ArgName("keys")->Arg(1)->Arg(3)->Iterations(kMemoIterations);

}  // namespace
}  // namespace quorvin::token

BENCHMARK_MAIN();
