/*
 * Proves by DNS that an address belongs to given domains. ProveDomain asks for the address's
 * reverse names, skips those outside the domains and resolves the others forward until one returns
 * the same address. Until then it carries a provisional result, which is what the caller gets when
 * no name succeeds.
 */
#include "lib/crawlers/domain_proof.hpp"

#include <algorithm>

#include "lib/policy/domain_name.hpp"

namespace quorvin::crawlers {
namespace {

// A hostile reverse zone may list many names; each costs a forward lookup.
constexpr std::size_t kMaxNamesTried = 4;

}  // namespace

std::string_view OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Verified:
      return "verified";
    case Outcome::NotVerified:
      return "not_verified";
    case Outcome::LookupFailed:
      return "lookup_failed";
  }
  return "lookup_failed";
}

std::string ReverseName(const dnsbl::Address& address) {
  return dnsbl::Reverse(address) + (dnsbl::HasIPv4Form(address) ? ".in-addr.arpa" : ".ip6.arpa");
}

net::Task<Proof> ProveDomain(dnsbl::Resolver& resolver, dnsbl::Address address,
                             const std::vector<std::string>& domains) {
  const std::string reverse = ReverseName(address);
  Result<std::vector<std::string>> names = co_await resolver.ResolveNames(reverse);
  if (!names) {
    // A missing PTR record is a definite answer, unlike a resolver failure, so it counts as not
    // verified and carries no error.
    if (names.error().is(dnsbl::ErrNoSuchHost)) co_return Proof{Outcome::NotVerified, reverse, {}};
    co_return Proof{Outcome::LookupFailed, reverse, names.error()};
  }
  Proof proof{Outcome::NotVerified, names->empty() ? reverse : names->front(), {}};
  std::size_t tried = 0;
  for (const std::string& name : *names) {
    if (!policy::InDomains(name, domains)) continue;
    // Only names inside the domains count towards the limit; the fifth such name ends the loop
    // before its lookup.
    if (++tried > kMaxNamesTried) break;
    proof.name = name;
    Result<std::vector<dnsbl::Address>> forward = co_await resolver.Resolve(name);
    if (forward && std::find(forward->begin(), forward->end(), address) != forward->end()) {
      co_return Proof{Outcome::Verified, name, {}};
    }
    // The loop goes on after a failure because a later name may still prove the address. If none
    // does, LookupFailed stands, even when later names resolve to other addresses.
    if (!forward && !forward.error().is(dnsbl::ErrNoSuchHost)) {
      proof.outcome = Outcome::LookupFailed;
      proof.error = forward.error();
    }
  }
  co_return proof;
}

}  // namespace quorvin::crawlers
