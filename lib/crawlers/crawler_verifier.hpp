#pragma once
// Verified crawler rules in the gate: whether a client proves to belong to a rule's verified
// domains, remembered per rule and address so that DNS is asked at most once per lifetime.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "lib/crawlers/domain_proof.hpp"
#include "lib/decaymap/decaymap.hpp"
#include "lib/dnsbl/address.hpp"
#include "lib/net/http.hpp"
#include "lib/policy/bot.hpp"

namespace quorvin::crawlers {

// Outcomes remembered at most, the oldest leaving first: a claim costs no more than a request
// with a crawler's User-Agent, so the table must not grow with the addresses that send one.
inline constexpr std::size_t kRememberedClaims = std::size_t{1} << 16;

// How long an outcome is believed: a crawler's addresses change rarely, a failed lookup may be
// a moment's outage.
std::chrono::steady_clock::duration Lifetime(Outcome outcome);

class CrawlerVerifier {
 public:
  explicit CrawlerVerifier(std::size_t capacity = kRememberedClaims) : outcomes_(capacity) {}

  // The remembered answer for rule number `rule` and the address, if any; never waits.
  std::optional<bool> Remembered(std::size_t rule, const dnsbl::Address& address);

  // Proves the address against the rule's verified domains through the calling thread's
  // resolver, remembers the outcome, logs it at INFO and counts it. True when verified.
  net::Task<bool> Check(const policy::Bot& bot, std::size_t rule, dnsbl::Address address);

 private:
  static std::string key(std::size_t rule, const dnsbl::Address& address);

  decaymap::DecayMap<std::string, Outcome> outcomes_;
};

}  // namespace quorvin::crawlers
