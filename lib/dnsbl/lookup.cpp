/*
 * Turns a client address into a DNS query and the reply into a listing class. Text is parsed
 * first, and every address that gets through ends up in lookupAddress with the resolver to ask.
 * Failures come back as Unknown with an error, which FailureCause reduces to a fixed label.
 */
#include "lib/dnsbl/lookup.hpp"

#include <boost/asio/this_coro.hpp>
#include <optional>
#include <string>

#include "lib/dnsbl/address.hpp"

namespace quorvin::dnsbl {

const Error ErrNotIPAddress = Error::New("dnsbl: input is not an IP address");

namespace {

net::Task<LookupResult> lookupAddress(Resolver& resolver, Address address) {
  Result<std::vector<Address>> answer =
      co_await resolver.Resolve(Reverse(address) + std::string(kDroneBLZoneSuffix));
  if (!answer) {
    // A missing name is a real answer, so it carries no error; other errors leave the listing
    // unknown.
    if (answer.error().is(ErrNoSuchHost)) co_return LookupResult{DroneBLResponse::AllGood, {}};
    co_return LookupResult{DroneBLResponse::Unknown, answer.error()};
  }
  if (answer->empty() || !HasIPv4Form(answer->front())) {
    co_return LookupResult{DroneBLResponse::UnknownSpambotOrDrone, {}};
  }
  co_return LookupResult{static_cast<DroneBLResponse>(answer->front()[15]), {}};
}

}  // namespace

net::Task<LookupResult> Lookup(Resolver& resolver, std::string_view address) {
  const std::optional<Address> parsed = ParseAddr(address);
  if (!parsed) co_return LookupResult{DroneBLResponse::Unknown, ErrNotIPAddress};
  co_return co_await lookupAddress(resolver, *parsed);
}

net::Task<LookupResult> Lookup(std::string_view address) {
  // The text is checked first: the thread's resolver is made only when there is a query.
  const std::optional<Address> parsed = ParseAddr(address);
  if (!parsed) co_return LookupResult{DroneBLResponse::Unknown, ErrNotIPAddress};
  co_return co_await Lookup(*parsed);
}

net::Task<LookupResult> Lookup(Address address) {
  const net::Executor executor = co_await boost::asio::this_coro::executor;
  co_return co_await lookupAddress(Resolver::Of(executor.context()), address);
}

// Matches on the error's cause, not its text, because the resolver's messages contain the queried
// name.
std::string_view FailureCause(const Error& error) {
  if (error.is(ErrTimeout)) return "timeout";
  if (error.is(ErrServerFailure)) return "server_failure";
  if (error.is(ErrNotIPAddress)) return "not_an_address";
  return "other";
}

}  // namespace quorvin::dnsbl
