#pragma once
// The one object every handler shares: the reverse proxy to the target, the signing keys,
// the compiled policy, the blocklist cache and the challenge difficulty. Built once by New;
// afterwards only the entries of DNSBLCache change.
//
// A screened request goes through the phases of gate(): its facts, its classification by the
// policy, the screening of its address (the only asynchronous steps), admission (a pure
// function to a verdict, lib/gate/admission.hpp), the record of the verdict, and an executor
// that acts on it: the inline reverse proxy (MaybeReverseProxy) or the answer to a front
// proxy's forward-auth check (ForwardAuth).
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/slog/logger.hpp"
#include "lib/challenge/fingerprint.hpp"
#include "lib/crawlers/crawler_verifier.hpp"
#include "lib/dnsbl/address.hpp"
#include "lib/dnsbl/answer_cache.hpp"
#include "lib/dnsbl/drone_bl_response.hpp"
#include "lib/dnsbl/lookup.hpp"
#include "lib/errors/errors.hpp"
#include "lib/gate/admission.hpp"
#include "lib/gate/classification.hpp"
#include "lib/gate/request_facts.hpp"
#include "lib/gate/screening.hpp"
#include "lib/gate/verdict.hpp"
#include "lib/net/http.hpp"
#include "lib/net/reverse_proxy.hpp"
#include "lib/policy/check_result.hpp"
#include "lib/policy/parsed_config.hpp"
#include "lib/policy/rule_screen.hpp"
#include "lib/token/key_set.hpp"

namespace quorvin {

// What the gate takes from the world, handed in so that tests can fix it. Each left empty is
// the real one.
struct GateSeams {
  std::function<std::chrono::system_clock::time_point()> clock;
  std::function<int()> jitterDraw;  // 0 to 99 (utils::JitterDraw)
  // The blocklist's answer for an address (dnsbl::Lookup).
  std::function<net::Task<dnsbl::LookupResult>(dnsbl::Address)> lookUp;
  net::Handler forward;  // where a forwarded request goes: the reverse proxy to the target
};

class Server {
 public:
  Server(boost::urls::url target, token::KeySet keys,
         std::vector<challenge::Fingerprint> fingerprints, policy::ParsedConfig policy,
         int difficulty, GateSeams seams = {});
  // Its parts point into one another.
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The gate on the catch-all route, forwarding what it admits.
  net::Task<void> MaybeReverseProxy(net::ResponseWriter& w, net::Request& r);
  // "/.vantral/x/cmd/quorvin/api/check", any method: the gate's decision about the request a
  // front proxy describes, for nginx auth_request, Caddy forward_auth and Traefik ForwardAuth.
  net::Task<void> ForwardAuth(net::ResponseWriter& w, net::Request& r);
  // "POST /.vantral/x/cmd/quorvin/api/make-challenge"
  net::Task<void> MakeChallenge(net::ResponseWriter& w, net::Request& r);
  // "GET /.vantral/x/cmd/quorvin/api/pass-challenge"
  net::Task<void> PassChallenge(net::ResponseWriter& w, net::Request& r);
  // "GET /.vantral/x/cmd/quorvin/api/test-error"
  net::Task<void> TestError(net::ResponseWriter& w, net::Request& r);
  // The challenge page, status 200.
  net::Task<void> RenderIndex(net::ResponseWriter& w, net::Request& r);

  // The rule that decides the request, by its first User-Agent, its decoded path and its
  // address, when no crawler proves its domain.
  std::pair<policy::CheckResult, const policy::Bot*> check(const net::Request& r) const;
  // The challenge for this request's identifying headers, this week, the signing key and the
  // difficulty.
  std::string challengeFor(const net::Request& r) const;

  net::ReverseProxy rp;
  const token::KeySet keys;  // priv: keys.signer().secret (seed + public key), then older keys
  const policy::ParsedConfig Policy;
  dnsbl::AnswerCache<> DNSBLCache;
  const int ChallengeDifficulty;

 private:
  // An executor: acts on the verdict about `r`.
  using Act = net::Task<void> (Server::*)(net::ResponseWriter& w, net::Request& r,
                                          const gate::Verdict& verdict);
  // The statuses of a verdict's pages, which differ between the executors.
  struct PageStatuses {
    int challenge, deny, listed;
  };

  // The phases of a screened request, then `act`. A decision asked for again, only for its
  // page, is neither logged nor counted a second time (`record` false).
  net::Task<void> gate(net::ResponseWriter& w, net::Request& r, Act act, bool record = true);
  // Classifying: what the rules test of the request (the address parsed only when a rule reads
  // it); the deciding rule from candidate `i` on, given the proofs remembered, and whether it
  // awaits a proof no remembered answer gives, which proveCrawler then looks up; the result.
  policy::Request ruleRequest(const gate::RequestFacts& facts) const;
  struct Settled {
    std::size_t rule;
    bool awaitsProof;
  };
  Settled settle(const policy::Request& request, std::size_t i);
  net::Task<std::size_t> proveCrawler(const policy::Request& request, std::size_t i);
  gate::Classification classify(std::size_t rule) const;
  // Screening the address: the answers the caches hold; false when a step must look its
  // answer up, which screenByLookup then does.
  bool screenFromCache(const gate::RequestFacts& facts, gate::Screening& screening);
  net::Task<void> screenByLookup(const gate::RequestFacts& facts, gate::Screening& screening,
                                 const slog::Logger& lg);
  bool needsBlocklist(const gate::RequestFacts& facts) const;
  // The blocklist's answer for an address missing from the cache, remembered (AllGood when
  // the lookup failed) and counted; the account of an X-Real-Ip that is no address.
  net::Task<dnsbl::DroneBLResponse> lookUpBlocklist(dnsbl::Address address, const slog::Logger& lg);
  static void notAnAddress(std::string_view text);

  // The executors.
  net::Task<void> proxyInline(net::ResponseWriter& w, net::Request& r, const gate::Verdict& v);
  net::Task<void> answerFrontProxy(net::ResponseWriter& w, net::Request& r, const gate::Verdict& v);
  // The page of a verdict that does not forward, with the cookie cleared when it says so.
  net::Task<void> serveVerdictPage(net::ResponseWriter& w, const gate::Verdict& v,
                                   PageStatuses statuses);
  // Pass-challenge's refusals: the cookie cleared, the error page.
  net::Task<void> refusePass(net::ResponseWriter& w, std::string_view message, int status);
  // The error page ("Oh noes!") with `message`, or a plain-text 500 if it cannot be rendered.
  net::Task<void> errorPage(net::ResponseWriter& w, std::string_view message, int status);

  std::chrono::system_clock::time_point now() const { return seams_.clock(); }

  GateSeams seams_;
  const policy::RuleScreen screen_;     // Policy's expressions, matched together
  const bool rulesReadAddress_;         // a rule has networks or verified domains
  crawlers::CrawlerVerifier crawlers_;  // proofs of verified domains, remembered
  const gate::Admission admission_;     // holds the fingerprints of the private seeds
  const std::string challengePage_;     // depends only on the version: rendered once
};

// The operator's shared keys from `keyFile`, or a key pair of this process alone when it is
// empty.
Result<token::KeySet> LoadKeys(std::string_view keyFile);

// Builds the server: parses the target, reads the keys of `keyFile` (or makes a key pair of its
// own when it is empty), loads and compiles the policy (the file `policyFname`, or the built-in
// document when it is empty).
Result<std::unique_ptr<Server>> New(std::string_view target, std::string_view policyFname,
                                    int challengeDifficulty, std::string_view keyFile = {},
                                    GateSeams seams = {});

}  // namespace quorvin
