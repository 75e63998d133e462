#pragma once
// The one object every handler shares: the reverse proxy to the target, the signing key pair,
// the compiled policy, the blocklist cache and the challenge difficulty. Built once by New;
// afterwards only the entries of DNSBLCache change.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/slog/logger.hpp"
#include "lib/challenge/fingerprint.hpp"
#include "lib/dnsbl/address.hpp"
#include "lib/dnsbl/answer_cache.hpp"
#include "lib/dnsbl/drone_bl_response.hpp"
#include "lib/errors/errors.hpp"
#include "lib/net/http.hpp"
#include "lib/net/reverse_proxy.hpp"
#include "lib/policy/check_result.hpp"
#include "lib/policy/parsed_config.hpp"
#include "lib/policy/rule_screen.hpp"
#include "lib/token/claims.hpp"
#include "lib/token/key_pair.hpp"

namespace quorvin {

class Server {
 public:
  Server(boost::urls::url target, token::KeyPair keys, challenge::Fingerprint fingerprint,
         policy::ParsedConfig policy, int difficulty);
  // Its parts point into one another.
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The gate on the catch-all route.
  net::Task<void> MaybeReverseProxy(net::ResponseWriter& w, net::Request& r);
  // "POST /.vantral/x/cmd/quorvin/api/make-challenge"
  net::Task<void> MakeChallenge(net::ResponseWriter& w, net::Request& r);
  // "GET /.vantral/x/cmd/quorvin/api/pass-challenge"
  net::Task<void> PassChallenge(net::ResponseWriter& w, net::Request& r);
  // "GET /.vantral/x/cmd/quorvin/api/test-error"
  net::Task<void> TestError(net::ResponseWriter& w, net::Request& r);
  // The challenge page, status 200.
  net::Task<void> RenderIndex(net::ResponseWriter& w, net::Request& r);

  // The rule that decides the request, by its first User-Agent and its decoded path.
  std::pair<policy::CheckResult, const policy::Bot*> check(const net::Request& r) const;
  // The challenge for this request's identifying headers, this week, this key and difficulty.
  std::string challengeFor(const net::Request& r) const;

  net::ReverseProxy rp;
  const token::KeyPair keys;  // priv: keys.secret (seed + public key); pub: keys.pub
  const policy::ParsedConfig Policy;
  dnsbl::AnswerCache<> DNSBLCache;
  const int ChallengeDifficulty;

 private:
  // Steps of the gate: the pass token of the request when it is valid and unexpired (each
  // failure logged), and the refusal that clears the cookie and serves a fresh challenge.
  std::shared_ptr<const token::Claims> validPass(const net::Request& r,
                                                 const slog::Logger& lg) const;
  net::Task<void> refuse(net::ResponseWriter& w, net::Request& r);
  // The blocklist's answer for an address missing from the cache, remembered (AllGood when
  // the lookup failed); the account of an X-Real-Ip that is no address; the answer to a
  // listed address; the answer to a DENY rule; the CHALLENGE action's screening of the pass.
  net::Task<dnsbl::DroneBLResponse> lookUpBlocklist(dnsbl::Address address, const slog::Logger& lg);
  static void notAnAddress(std::string_view text);
  net::Task<void> blocklistHit(net::ResponseWriter& w, dnsbl::DroneBLResponse answer,
                               std::string_view address, const slog::Logger& lg);
  net::Task<void> deny(net::ResponseWriter& w, const policy::Bot* rule, const slog::Logger& lg);
  net::Task<void> screenPass(net::ResponseWriter& w, net::Request& r, const slog::Logger& lg);
  // The error page ("Oh noes!") with `message`, or a plain-text 500 if it cannot be rendered.
  net::Task<void> errorPage(net::ResponseWriter& w, std::string_view message, int status);

  const policy::RuleScreen screen_;           // Policy's expressions, matched together
  const challenge::Fingerprint fingerprint_;  // SHA-256 of the private seed, made once
  const std::string challengePage_;           // depends only on the version: rendered once
};

// Builds the server: parses the target, makes a key pair, loads and compiles the policy (the
// file `policyFname`, or the built-in document when it is empty).
Result<std::unique_ptr<Server>> New(std::string_view target, std::string_view policyFname,
                                    int challengeDifficulty);

}  // namespace quorvin
