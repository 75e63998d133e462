#pragma once
// A thread-safe table whose entries expire one by one, holding at most a set number of them.
// The gate keeps one per purpose (blocklist answers, crawler proofs), so that DNS is asked at
// most once per address and lifetime, however many distinct addresses clients bring.
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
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
// Hash replaces std::hash for key types that have none.
template <class K, class V, class Clock = std::chrono::steady_clock, class Lock = std::shared_mutex,
          class Hash = typename detail::KeyTraits<K>::Hash>
class DecayMap {
 public:
  using TimePoint = typename Clock::time_point;
  using Duration = typename Clock::duration;

  // At most `capacity` entries (at least one): a Set past it drops the entry set longest ago.
  explicit DecayMap(std::size_t capacity, Clock clock = Clock())
      : clock(std::move(clock)), capacity(capacity > 0 ? capacity : 1) {}
  DecayMap(const DecayMap&) = delete;
  DecayMap& operator=(const DecayMap&) = delete;

  // Stores value under key for ttl, replacing any entry of the key, live or dead; the entry
  // then counts as the newest.
  void Set(const K& key, V value, Duration ttl) {
    std::unique_lock guard(lock);
    store(key, std::move(value), clock.now(), ttl);
  }

  // Set unless a live entry holds the key, in one step: (value, true) when it was stored, (the
  // live entry's value, false) when that entry stays as it is.
  std::pair<V, bool> SetIfAbsent(const K& key, V value, Duration ttl) {
    std::unique_lock guard(lock);
    const TimePoint now = clock.now();
    if (auto it = data.find(key); it != data.end() && !(now > it->second.expiry)) {
      return {it->second.Value, false};
    }
    store(key, value, now, ttl);
    return {std::move(value), true};
  }

  // (value, true) for a live entry; (V{}, false) otherwise. An entry read at exactly its expiry
  // instant is still live.
  template <class Q>
  std::pair<V, bool> Get(const Q& key) {
    V value;
    TimePoint expiry;
    {
      std::shared_lock guard(lock);
      auto it = data.find(key);
      if (it == data.end()) return {V{}, false};
      value = it->second.Value;
      expiry = it->second.expiry;
    }
    if (!(clock.now() > expiry)) return {std::move(value), true};

    // Another thread may have stored a fresh entry since the shared lock was released; only the
    // entry that was read (same expiry instant) is removed.
    std::unique_lock guard(lock);
    auto it = data.find(key);
    if (it != data.end() && it->second.expiry == expiry) erase(it);
    return {V{}, false};
  }

 private:
  // The keys in the order of their last Set, oldest first; they point into the table's nodes,
  // which stay where they are when the table grows.
  using Order = std::list<const K*>;

  struct decayMapEntry {
    V Value{};
    TimePoint expiry{};
    typename Order::iterator place;
  };

  using Table = std::unordered_map<K, decayMapEntry, Hash, typename detail::KeyTraits<K>::Equal>;

  // Each Set also inspects the next few buckets and drops their dead entries, so entries that
  // are never asked for again do not pile up. A bucket is revisited every bucket_count /
  // kSweepBuckets Sets, which keeps the table within about twice the most entries ever live at
  // once. Only entries that Get would report as absent are removed, so no answer changes.
  static constexpr std::size_t kSweepBuckets = 8;

  // Set's work, under the exclusive lock.
  void store(const K& key, V value, TimePoint now, Duration ttl) {
    auto [it, inserted] = data.try_emplace(key);
    if (inserted) {
      it->second.place = order.insert(order.end(), &it->first);
    } else {
      order.splice(order.end(), order, it->second.place);
    }
    it->second.Value = std::move(value);
    it->second.expiry = now + ttl;
    sweep(now);
    while (data.size() > capacity) erase(data.find(*order.front()));
  }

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
      erase(data.find(it->first));
    }
  }

  void erase(typename Table::iterator it) {
    order.erase(it->second.place);
    data.erase(it);
  }

  Clock clock;
  const std::size_t capacity;
  Lock lock;
  Table data;              // guarded by lock
  Order order;             // guarded by lock
  std::size_t cursor = 0;  // the bucket the sweep inspected last; guarded by lock
};

}  // namespace quorvin::decaymap
