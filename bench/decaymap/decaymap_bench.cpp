// Get of a live entry, the gate's path on every request of an address it has seen, from one
// thread up to many; beside it the same lookup in a bare hash table under one std::shared_mutex,
// the floor a reader-writer-locked table can reach.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "lib/decaymap/decaymap.hpp"

namespace {

using quorvin::decaymap::DecayMap;

constexpr int kEntries = 10000;

std::string addressOf(int i) {
  return "198.51." + std::to_string(i / 256) + "." + std::to_string(i % 256);
}

void BM_DecayMapGetLive(benchmark::State& state) {
  static DecayMap<std::string, std::uint8_t> map{kEntries};
  if (state.thread_index() == 0) {
    for (int i = 0; i < kEntries; ++i) map.Set(addressOf(i), 3, std::chrono::hours(24));
  }
  const std::string key = addressOf(state.thread_index() * 97 % kEntries);
  for (auto _ : state) {
    auto [value, found] = map.Get(key);
    benchmark::DoNotOptimize(value);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_DecayMapGetLive)->ThreadRange(1, 16)->UseRealTime();

void BM_SharedMutexMapFind(benchmark::State& state) {
  static std::shared_mutex lock;
  static std::unordered_map<std::string, std::uint8_t> map;
  if (state.thread_index() == 0) {
    for (int i = 0; i < kEntries; ++i) map[addressOf(i)] = 3;
  }
  const std::string key = addressOf(state.thread_index() * 97 % kEntries);
  for (auto _ : state) {
    std::shared_lock guard(lock);
    auto it = map.find(key);
    benchmark::DoNotOptimize(it->second);
  }
}
BENCHMARK(BM_SharedMutexMapFind)->ThreadRange(1, 16)->UseRealTime();

}  // namespace
