#pragma once
// A thread-safe table whose entries expire one by one. The gate keeps one, from client address
// to blocklist answer, so that the blocklist is asked at most once per address and lifetime.
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace quorvin::decaymap {

namespace detail {
// Text keys are found by any string-like argument, so a lookup allocates no key.
template <class K>
struct KeyTraits {
  using Hash = std::hash<K>;
  using Equal = std::equal_to<K>;
};
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <>
struct KeyTraits<std::string> {
  using Hash = StringHash;
  using Equal = std::equal_to<>;
};
}  // namespace detail

// Clock must be monotonic (the default, steady_clock) so that moving the wall clock neither
// shortens nor lengthens a lifetime. Lock is replaceable only so that tests can watch it.
template <class K, class V, class Clock = std::chrono::steady_clock, class Lock = std::shared_mutex>
class DecayMap {
 public:
  using TimePoint = typename Clock::time_point;
  using Duration = typename Clock::duration;

  DecayMap() = default;
  explicit DecayMap(Clock clock) : clock(std::move(clock)) {}
  DecayMap(const DecayMap&) = delete;
  DecayMap& operator=(const DecayMap&) = delete;

  // Stores value under key for ttl, replacing any entry of the key, live or dead.
  void Set(const K& key, V value, Duration ttl) {
    std::unique_lock guard(lock);
    const TimePoint now = clock.now();
    data.insert_or_assign(key, decayMapEntry{std::move(value), now + ttl});
    sweep(now);
  }

  // (value, true) for a live entry; (V{}, false) otherwise. An entry read at exactly its expiry
  // instant is still live.
  template <class Q>
  std::pair<V, bool> Get(const Q& key) {
    decayMapEntry entry;
    {
      std::shared_lock guard(lock);
      auto it = data.find(key);
      if (it == data.end()) return {V{}, false};
      entry = it->second;
    }
    if (!(clock.now() > entry.expiry)) return {std::move(entry.Value), true};

    // Another thread may have stored a fresh entry since the shared lock was released; only the
    // entry that was read (same expiry instant) is removed.
    std::unique_lock guard(lock);
    auto it = data.find(key);
    if (it != data.end() && it->second.expiry == entry.expiry) data.erase(it);
    return {V{}, false};
  }

 private:
  struct decayMapEntry {
    V Value{};
    TimePoint expiry{};
  };

  // Each Set also inspects the next few buckets and drops their dead entries, so entries that
  // are never asked for again do not pile up. A bucket is revisited every bucket_count /
  // kSweepBuckets Sets, which keeps the table within about twice the most entries ever live at
  // once. Only entries that Get would report as absent are removed, so no answer changes.
  static constexpr std::size_t kSweepBuckets = 8;

  void sweep(TimePoint now) {
    const std::size_t buckets = data.bucket_count();
    for (std::size_t n = 0; n < kSweepBuckets; ++n) {
      cursor = (cursor + 1) % buckets;
      eraseDead(cursor, now);
    }
  }

  void eraseDead(std::size_t bucket, TimePoint now) {
    for (;;) {
      auto it = data.begin(bucket);
      while (it != data.end(bucket) && !(now > it->second.expiry)) ++it;
      if (it == data.end(bucket)) return;
      data.erase(data.find(it->first));
    }
  }

  using Table = std::unordered_map<K, decayMapEntry, typename detail::KeyTraits<K>::Hash,
                                   typename detail::KeyTraits<K>::Equal>;

  Clock clock;
  Lock lock;
  Table data;
  std::size_t cursor = 0;  // the bucket the sweep inspected last; guarded by lock
};

}  // namespace quorvin::decaymap
