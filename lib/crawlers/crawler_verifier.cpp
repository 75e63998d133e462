/*
 * Decides whether a client is the crawler it claims to be, and remembers the outcome. Remembered
 * answers from the table alone, while Check does the DNS proof, stores its outcome, then counts
 * and logs it. Both build the table key the same way, so an outcome stored by one is found by the
 * other.
 */
#include "lib/crawlers/crawler_verifier.hpp"

#include <arpa/inet.h>

#include <boost/asio/this_coro.hpp>

#include "internal/slog/logger.hpp"
#include "lib/metrics/families.hpp"

namespace quorvin::crawlers {
namespace {

// The address as text for the log, IPv4 in dotted form.
std::string addressText(const dnsbl::Address& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (dnsbl::HasIPv4Form(address)) {
    // An address with an IPv4 form carries its four bytes at offset 12 of the sixteen.
    inet_ntop(AF_INET, &address[12], text, sizeof text);
  } else {
    inet_ntop(AF_INET6, address.data(), text, sizeof text);
  }
  return text;
}

}  // namespace

std::chrono::steady_clock::duration Lifetime(Outcome outcome) {
  switch (outcome) {
    case Outcome::Verified:
      return std::chrono::hours(24);
    case Outcome::NotVerified:
      return std::chrono::hours(1);
    case Outcome::LookupFailed:
      break;
  }
  // Failed lookups get the shortest lifetime, so that a passing outage does not keep a real
  // crawler unverified for long.
  return std::chrono::minutes(1);
}

std::string CrawlerVerifier::key(std::size_t rule, const dnsbl::Address& address) {
  // The address bytes come first and have a fixed length, so the decimal rule number after them
  // cannot blur into the address.
  std::string out(reinterpret_cast<const char*>(address.data()), address.size());
  out += std::to_string(rule);
  return out;
}

std::optional<bool> CrawlerVerifier::Remembered(std::size_t rule, const dnsbl::Address& address) {
  const auto [outcome, found] = outcomes_.Get(key(rule, address));
  if (!found) return std::nullopt;
  // False covers a remembered failed lookup as well as a disproved claim; nullopt alone means that
  // nothing is remembered.
  return outcome == Outcome::Verified;
}

net::Task<bool> CrawlerVerifier::Check(const policy::Bot& bot, std::size_t rule,
                                       dnsbl::Address address) {
  const net::Executor executor = co_await boost::asio::this_coro::executor;
  // `bot` is a reference used again after this suspension, so the rule must outlive the task; the
  // address is held by value.
  const Proof proof =
      co_await ProveDomain(dnsbl::Resolver::Of(executor.context()), address, bot.VerifiedDomains);
  outcomes_.Set(key(rule, address), proof.outcome, Lifetime(proof.outcome));
  const std::string_view result = OutcomeName(proof.outcome);
  metrics::CrawlerVerification(bot.checkName(), result).Increment();
  const slog::Logger lg = slog::Default().With(
      slog::Attr("rule", bot.checkName()), slog::Attr("address", addressText(address)),
      slog::Attr("result", result), slog::Attr("name", proof.name));
  if (proof.error) {
    lg.Info("crawler verification", slog::Attr("err", proof.error));
  } else {
    lg.Info("crawler verification");
  }
  co_return proof.outcome == Outcome::Verified;
}

}  // namespace quorvin::crawlers
