#include "lib/utils/random_jitter.hpp"

#include <atomic>
#include <cstdint>
#include <random>

namespace quorvin::utils {
namespace {

// splitmix64: tiny state, good statistical quality, no lock. Each thread draws from its own
// stream, all streams derived from one unpredictable process seed, so concurrent callers never
// contend on a shared generator.
std::uint64_t next(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::uint64_t thread_seed() {
  static const std::uint64_t process_seed = [] {
    std::random_device source;
    return (std::uint64_t(source()) << 32) ^ source();
  }();
  static std::atomic<std::uint64_t> streams{0};
  std::uint64_t state = process_seed ^ (streams.fetch_add(1) * 0xd1b54a32d192ed03ULL);
  return next(state);
}

}  // namespace

int JitterDraw() {
  thread_local std::uint64_t state = thread_seed();
  // Multiply-shift maps 64 random bits onto 0..99 without a modulo.
  return static_cast<int>((static_cast<unsigned __int128>(next(state)) * 100) >> 64);
}

}  // namespace quorvin::utils
