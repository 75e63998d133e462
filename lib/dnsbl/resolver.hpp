#pragma once
// Asynchronous DNS address lookups on c-ares, driven by one I/O thread's io_context: a waiting
// lookup suspends only its own coroutine, so a slow or dead DNS server holds up only the
// requests that wait for it.
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "lib/dnsbl/address.hpp"
#include "lib/errors/errors.hpp"
#include "lib/net/http.hpp"

namespace quorvin::dnsbl {

struct ResolverOptions {
  // Servers asked instead of those of /etc/resolv.conf: "host[:port]" separated by commas,
  // IPv6 hosts in brackets, e.g. "127.0.0.1:5353,[::1]:53". Empty: the system's.
  std::string servers;
  // Wait for the first round of tries, doubled each further round. Zero: the system's.
  std::chrono::milliseconds timeout{0};
  // Rounds of tries over all servers. Zero: the system's.
  int attempts = 0;
};

// Found inside the error of a lookup whose name does not exist or has no addresses.
extern const Error ErrNoSuchHost;
// Found inside the error of a lookup that no server answered in time.
extern const Error ErrTimeout;
// Found inside the error of a lookup that the servers failed or refused (SERVFAIL, REFUSED,
// NOTIMP, a malformed answer, a refused connection).
extern const Error ErrServerFailure;

class Channel;

class Resolver {
 public:
  // A resolver that fails to start (bad server list, no memory) reports why on every lookup.
  Resolver(boost::asio::io_context& io, const ResolverOptions& options);
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // The io_context's own resolver, made on first use with the default options.
  static Resolver& Of(boost::asio::io_context& io);

  // The addresses of the fully qualified name (no search list, no hosts file): those of its A
  // records, IPv4-mapped, then those of its AAAA records, each in the order of the answer.
  // Errors read "lookup <name>: <reason>"; a name that does not exist or has no addresses
  // gives "no such host", which is(ErrNoSuchHost). Call on the io_context's thread.
  net::Task<Result<std::vector<Address>>> Resolve(std::string name);
  // The names of the PTR records of the fully qualified name (such as "1.2.0.192.in-addr.arpa"),
  // in the order of the answer, without trailing dots; errors as for Resolve.
  net::Task<Result<std::vector<std::string>>> ResolveNames(std::string name);

 private:
  std::shared_ptr<Channel> channel_;
};

// Options for the resolvers made afterwards by Resolver::Of; the server list is checked here.
Error SetDefaultResolverOptions(ResolverOptions options);

}  // namespace quorvin::dnsbl
