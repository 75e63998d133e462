// The phases every screened request goes through, whichever executor then acts on it.
#include <chrono>
#include <string>

#include "lib/gate/record_verdict.hpp"
#include "lib/gate_server.hpp"
#include "lib/metrics/families.hpp"
#include "lib/request_logger.hpp"
#include "lib/utils/once_per.hpp"

namespace quorvin {

net::Task<void> Server::gate(net::ResponseWriter& w, net::Request& r, Act act, bool record) {
  const gate::RequestFacts facts = gate::FactsOf(r, rulesReadAddress_ || Policy.DNSBL);

  // Only a rule with verified domains that no remembered proof settles waits for DNS.
  const policy::Request request = ruleRequest(facts);
  Settled settled = settle(request, screen_.Next(request, 0));
  if (settled.awaitsProof) settled.rule = co_await proveCrawler(request, settled.rule);
  const gate::Classification classified = classify(settled.rule);
  const slog::Logger lg = RequestLogger(r, classified.result);
  if (record) metrics::PolicyResult(classified.result.Name, classified.result.Rule).Increment();

  gate::Screening screening;
  if (!screenFromCache(facts, screening)) co_await screenByLookup(facts, screening, lg);

  const gate::Verdict verdict = admission_.Admit(
      facts, classified, screening, [this] { return now(); },
      [this] { return seams_.jitterDraw(); });
  if (record) gate::RecordVerdict(verdict, facts, lg);

  co_await (this->*act)(w, r, verdict);
}

gate::Classification Server::classify(std::size_t rule) const {
  const auto [result, bot] =
      policy::Decision(rule < Policy.Bots.size() ? &Policy.Bots[rule] : nullptr);
  return {result, bot};
}

// The blocklist step runs with the policy's "dnsbl" for a request that names its address.
bool Server::needsBlocklist(const gate::RequestFacts& facts) const {
  return Policy.DNSBL && !facts.address.empty();
}

// A value that is no address is neither looked up nor remembered: it counts as not listed.
bool Server::screenFromCache(const gate::RequestFacts& facts, gate::Screening& screening) {
  if (!needsBlocklist(facts)) return true;
  if (!facts.parsed_address) {
    notAnAddress(facts.address);
    screening.blocklist = dnsbl::DroneBLResponse::AllGood;
    return true;
  }
  const auto [answer, known] = DNSBLCache.Get(*facts.parsed_address);
  if (known) screening.blocklist = answer;
  return known;
}

// A coroutine of its own: the gate's frame, taken on every request, holds none of its
// temporaries.
net::Task<void> Server::screenByLookup(const gate::RequestFacts& facts, gate::Screening& screening,
                                       const slog::Logger& lg) {
  if (!needsBlocklist(facts) || screening.blocklist) co_return;
  // screenFromCache answered every address that does not parse.
  if (facts.parsed_address) {
    screening.blocklist = co_await lookUpBlocklist(*facts.parsed_address, lg);
  }
}

net::Task<dnsbl::DroneBLResponse> Server::lookUpBlocklist(dnsbl::Address address,
                                                          const slog::Logger& lg) {
  lg.Debug("looking up ip in dnsbl");
  const dnsbl::LookupResult looked = co_await seams_.lookUp(address);
  metrics::DroneBLHit(dnsbl::String(looked.response)).Increment();
  if (looked.error) metrics::DroneBLFailure(dnsbl::FailureCause(looked.error)).Increment();
  const auto remembered = DNSBLCache.Remember(address, looked);
  if (remembered.newFailure) lg.Error("can't look up ip in dnsbl", slog::Attr("err", looked.error));
  co_return remembered.answer;
}

void Server::notAnAddress(std::string_view text) {
  metrics::DroneBLFailure(dnsbl::FailureCause(dnsbl::ErrNotIPAddress)).Increment();
  // Not through the request's logger: that would write the whole value again.
  static utils::OncePer<> perMinute(std::chrono::minutes(1));
  if (!perMinute.Due()) return;
  constexpr std::size_t kShown = 64;
  slog::Default().Error("can't look up ip in dnsbl", slog::Attr("err", dnsbl::ErrNotIPAddress),
                        slog::Attr("x-real-ip", text.substr(0, kShown)),
                        slog::Attr("length", text.size()));
}

}  // namespace quorvin
