// Classification with rules over the client address: the networks are matched with the rules'
// expressions; a rule with verified domains applies only once the address proves them, and when
// the proof fails evaluation goes on with the next rule.
#include "lib/gate_server.hpp"

namespace quorvin {

policy::Request Server::ruleRequest(const gate::RequestFacts& facts) const {
  policy::Request request{facts.user_agent, facts.path, std::nullopt};
  if (rulesReadAddress_) request.RemoteAddress = facts.parsed_address;
  return request;
}

Server::Settled Server::settle(const policy::Request& request, std::size_t i) {
  while (i < Policy.Bots.size() && Policy.Bots[i].NeedsVerification()) {
    // Without an address there is nothing to prove: the rule fails closed, without a lookup.
    if (request.RemoteAddress) {
      const std::optional<bool> proven = crawlers_.Remembered(i, *request.RemoteAddress);
      if (!proven) return {i, true};
      if (*proven) return {i, false};
    }
    i = screen_.Next(request, i + 1);
  }
  return {i, false};
}

// A coroutine of its own: the gate's frame, taken on every request, holds none of its
// temporaries.
net::Task<std::size_t> Server::proveCrawler(const policy::Request& request, std::size_t i) {
  for (;;) {
    // settle asks for a proof only with an address; without one the rule fails, as there.
    if (request.RemoteAddress &&
        co_await crawlers_.Check(Policy.Bots[i], i, *request.RemoteAddress)) {
      co_return i;
    }
    const Settled next = settle(request, screen_.Next(request, i + 1));
    if (!next.awaitsProof) co_return next.rule;
    i = next.rule;
  }
}

}  // namespace quorvin
