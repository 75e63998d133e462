#pragma once
// Asks the DroneBL blocklist about a client address (RFC 5782 convention): the address's
// labels reversed, the zone appended, the name resolved; no such name means not listed, an
// address means listed, its last octet naming the class.
#include <string_view>

#include "lib/dnsbl/address.hpp"
#include "lib/dnsbl/drone_bl_response.hpp"
#include "lib/dnsbl/resolver.hpp"
#include "lib/errors/errors.hpp"
#include "lib/net/http.hpp"

namespace quorvin::dnsbl {

inline constexpr std::string_view kDroneBLZoneSuffix = ".dnsbl.dronebl.org";

// "dnsbl: input is not an IP address"
extern const Error ErrNotIPAddress;

struct LookupResult {
  DroneBLResponse response = DroneBLResponse::Unknown;
  Error error;  // set only with Unknown: the text is no address, or the resolver failed
};

// Not listed (no such name, or no addresses): AllGood. Listed: the last octet of the first
// address; an answer that starts with an IPv6 address carries no class: UnknownSpambotOrDrone.
// A failed resolution: Unknown with the resolver's error. No retries, no cache. `address` must
// stay valid until the lookup completes (co_await it in the same expression).
net::Task<LookupResult> Lookup(Resolver& resolver, std::string_view address);
// The same through the calling thread's resolver (Resolver::Of its io_context).
net::Task<LookupResult> Lookup(std::string_view address);
// The same for an address already parsed.
net::Task<LookupResult> Lookup(Address address);

// Why a lookup failed, as a metric label: "timeout", "server_failure", "not_an_address" or
// "other" (a resolver that did not start, a lookup cut short).
std::string_view FailureCause(const Error& error);

}  // namespace quorvin::dnsbl
