// Minting and verifying pass tokens; Ed25519 dominates both.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <chrono>
#include <string>

#include "lib/token/key_pair.hpp"
#include "lib/token/mint_token.hpp"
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

}  // namespace
}  // namespace quorvin::token

BENCHMARK_MAIN();
