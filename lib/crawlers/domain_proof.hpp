#pragma once
// The proof that a client address belongs to a domain, as search engines tell site owners to
// check their crawlers: the address's reverse name (PTR) must lie in one of the domains, and
// that name must resolve forward (A or AAAA) to the same address. A reverse name alone proves
// nothing: whoever holds an address range writes its PTR records.
#include <string>
#include <string_view>
#include <vector>

#include "lib/dnsbl/address.hpp"
#include "lib/dnsbl/resolver.hpp"
#include "lib/errors/errors.hpp"
#include "lib/net/http.hpp"

namespace quorvin::crawlers {

enum class Outcome { Verified, NotVerified, LookupFailed };

// "verified", "not_verified", "lookup_failed": the metric's and the log's word for it.
std::string_view OutcomeName(Outcome outcome);

struct Proof {
  Outcome outcome = Outcome::LookupFailed;
  std::string name;  // the confirmed name, or the reverse name that was looked at last
  Error error;       // with LookupFailed: the resolver's error
};

// The reverse names of `address` that lie in `domains` (canonical, as rules keep them) are
// looked up forward, at most a few, until one gives the address back: Verified. No reverse
// name, none in the domains, or none that leads back: NotVerified. A lookup that fails (time-out,
// server failure) where no other name proved the address: LookupFailed, never Verified.
// `domains` must stay valid until the proof completes.
net::Task<Proof> ProveDomain(dnsbl::Resolver& resolver, dnsbl::Address address,
                             const std::vector<std::string>& domains);

// The name the address's PTR records live under: "4.3.2.1.in-addr.arpa", or 32 nibbles and
// "ip6.arpa" for IPv6.
std::string ReverseName(const dnsbl::Address& address);

}  // namespace quorvin::crawlers
