#include "lib/dnsbl/lookup.hpp"

#include <boost/asio/this_coro.hpp>
#include <string>

#include "lib/dnsbl/address.hpp"

namespace quorvin::dnsbl {

const Error ErrNotIPAddress = Error::New("dnsbl: input is not an IP address");

net::Task<LookupResult> Lookup(Resolver& resolver, std::string_view address) {
  const std::optional<Address> parsed = ParseAddr(address);
  if (!parsed) co_return LookupResult{DroneBLResponse::Unknown, ErrNotIPAddress};

  Result<std::vector<Address>> answer =
      co_await resolver.Resolve(Reverse(*parsed) + std::string(kDroneBLZoneSuffix));
  if (!answer) {
    if (answer.error().is(ErrNoSuchHost)) co_return LookupResult{DroneBLResponse::AllGood, {}};
    co_return LookupResult{DroneBLResponse::Unknown, answer.error()};
  }
  if (answer->empty() || !HasIPv4Form(answer->front())) {
    co_return LookupResult{DroneBLResponse::UnknownSpambotOrDrone, {}};
  }
  co_return LookupResult{static_cast<DroneBLResponse>(answer->front()[15]), {}};
}

net::Task<LookupResult> Lookup(std::string_view address) {
  // The text is checked first: a resolver is made only for a query.
  if (!ParseAddr(address)) co_return LookupResult{DroneBLResponse::Unknown, ErrNotIPAddress};
  const net::Executor executor = co_await boost::asio::this_coro::executor;
  co_return co_await Lookup(Resolver::Of(executor.context()), address);
}

}  // namespace quorvin::dnsbl
