// The native peer of the browser solver: OpenSSL's SHA-256 over challenge + decimal nonce on
// THREADS threads for SECONDS, each thread on its own nonces, as a scraper would run it.
//   native_sha256 THREADS SECONDS whole|midstate  ->  prints the total hashes per second
// "whole" hashes the 64 + digits bytes from the start each time; "midstate" copies the state
// after the challenge block and adds only the digits.
// The low-level calls, deprecated for the EVP interface, are the fastest OpenSSL has for short
// messages: EVP's per-call set-up costs about as much as the hash itself here.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

const std::string kChallenge(64, 'a');

std::uint64_t Hash(std::uint64_t first, std::uint64_t step, bool midstate,
                   const std::atomic<bool>& stop) {
  SHA256_CTX head;
  SHA256_Init(&head);
  SHA256_Update(&head, kChallenge.data(), kChallenge.size());
  char message[96];
  kChallenge.copy(message, kChallenge.size());
  unsigned char digest[32];
  unsigned zeros = 0;  // kept so the digests cannot be optimised away
  std::uint64_t done = 0;
  for (std::uint64_t nonce = first; !stop.load(std::memory_order_relaxed);) {
    for (int i = 0; i < 1024; ++i, nonce += step, ++done) {
      char* end = std::to_chars(message + 64, message + sizeof message, nonce).ptr;
      SHA256_CTX ctx;
      if (midstate) {
        ctx = head;
        SHA256_Update(&ctx, message + 64, end - (message + 64));
      } else {
        SHA256_Init(&ctx);
        SHA256_Update(&ctx, message, end - message);
      }
      SHA256_Final(digest, &ctx);
      zeros += digest[0] == 0;
    }
  }
  return done + (zeros > done ? 1 : 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: native_sha256 THREADS SECONDS whole|midstate\n");
    return 2;
  }
  const int threads = std::atoi(argv[1]);
  const double seconds = std::atof(argv[2]);
  const bool midstate = std::string_view(argv[3]) == "midstate";
  std::atomic<bool> stop{false};
  std::vector<std::uint64_t> counts(threads);
  std::vector<std::thread> pool;
  pool.reserve(threads);
  const auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] { counts[t] = Hash(t, threads, midstate, stop); });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& th : pool) th.join();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::uint64_t total = 0;
  for (auto c : counts) total += c;
  std::printf("%.0f\n", double(total) / elapsed);
}
