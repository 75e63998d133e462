#pragma once
// The blocklist answers the gate remembers, by client address. A listing or a clean answer is
// kept for a day. A failed lookup (time-out, server failure) says nothing about the client: it
// counts as not listed and is kept for a minute only, so that a dead DNS server is asked once a
// minute per address rather than on every request, and a DNS hiccup does not refuse anyone.
// Bounded: past its capacity the answers stored longest ago go first.
#include <chrono>
#include <cstddef>
#include <shared_mutex>
#include <utility>

#include "lib/decaymap/decaymap.hpp"
#include "lib/dnsbl/address.hpp"
#include "lib/dnsbl/drone_bl_response.hpp"
#include "lib/dnsbl/lookup.hpp"

namespace quorvin::dnsbl {

inline constexpr auto kAnswerLifetime = std::chrono::hours(24);
inline constexpr auto kFailureLifetime = std::chrono::minutes(1);
// About 110 bytes each: some 7 MB when full.
inline constexpr std::size_t kRememberedAddresses = std::size_t{1} << 16;

template <class Clock = std::chrono::steady_clock>
class AnswerCache {
 public:
  explicit AnswerCache(Clock clock = Clock(), std::size_t capacity = kRememberedAddresses)
      : answers_(capacity, std::move(clock)) {}

  // (the answer to act on, true) while one is remembered for the address; (AllGood, false)
  // when DNS must be asked.
  std::pair<DroneBLResponse, bool> Get(const Address& address) { return answers_.Get(address); }

  struct Remembered {
    DroneBLResponse answer;  // to act on
    bool newFailure;         // the lookup failed, and no answer of the address was remembered
  };

  // Remembers what a lookup of the address found. The answer to act on is the lookup's, or
  // AllGood when it failed. A failure does not replace an answer that a lookup made at the same
  // time stored: that one is acted on. Concurrent lookups that all fail give one new failure,
  // which the caller reports: one report per address and minute.
  Remembered Remember(const Address& address, const LookupResult& looked) {
    if (looked.error) {
      auto [answer, stored] =
          answers_.SetIfAbsent(address, DroneBLResponse::AllGood, kFailureLifetime);
      return {answer, stored};
    }
    answers_.Set(address, looked.response, kAnswerLifetime);
    return {looked.response, false};
  }

 private:
  decaymap::DecayMap<Address, DroneBLResponse, Clock, std::shared_mutex, AddressHash> answers_;
};

}  // namespace quorvin::dnsbl
