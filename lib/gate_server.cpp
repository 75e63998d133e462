/*
 * Builds the server from its settings and answers two questions about a request: which rule
 * decides it and what its challenge is. New works in a fixed order (target, keys, fingerprints,
 * policy) and returns the first error without constructing a server; once all four succeed they
 * are moved into one. The constructor then fills the empty seams and derives the rule screen and
 * the admission from members it has already set.
 */
#include "lib/gate_server.hpp"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "data/bot_policies.hpp"
#include "lib/proxy_error_report.hpp"
#include "lib/token/key_file.hpp"
#include "lib/utils/quote.hpp"
#include "lib/utils/random_jitter.hpp"
#include "ornel/ornel.hpp"
#include "version.hpp"
#include "web/page_markup.hpp"

namespace quorvin {
namespace {

Result<boost::urls::url> parseTarget(std::string_view target) {
  auto parsed = boost::urls::parse_uri_reference(target);
  if (!parsed) {
    return Error::New("parse " + utils::Quote(target) + ": " + parsed.error().message());
  }
  // The parsed result is a view into target; this copy owns its text and can outlive the argument.
  return boost::urls::url(*parsed);
}

// The OS error as the platform words it: "open /x: no such file or directory".
Error openError(std::string_view path, int err) {
  std::string reason = std::strerror(err);
  // tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
  if (!reason.empty()) reason[0] = char(std::tolower(static_cast<unsigned char>(reason[0])));
  return Error::New("open " + std::string(path) + ": " + reason);
}

Result<policy::ParsedConfig> loadPolicy(std::string_view policyFname) {
  if (!policyFname.empty()) {
    std::ifstream file{std::string(policyFname), std::ios::binary};
    if (!file) {
      return Error::Wrap("can't parse policy file " + std::string(policyFname),
                         openError(policyFname, errno));
    }
    return policy::ParseConfig(file, policyFname);
  }
  // The label handed to the parser and used in the error below; the search itself goes by the bare
  // file name.
  constexpr std::string_view name = "(data)/botPolicies.json";
  for (const net::EmbeddedFile& file : data::BotPolicies) {
    if (file.name == "botPolicies.json") return policy::ParseConfig(file.data, name);
  }
  return Error::Wrap("[unexpected] can't parse builtin policy file " + std::string(name),
                     Error::New("open botPolicies.json: file does not exist"));
}

// The real world for each seam the caller left empty; `forward` needs the server's proxy.
GateSeams completed(GateSeams seams) {
  if (!seams.clock) seams.clock = [] { return std::chrono::system_clock::now(); };
  if (!seams.jitterDraw) seams.jitterDraw = utils::JitterDraw;
  if (!seams.lookUp) seams.lookUp = [](dnsbl::Address a) { return dnsbl::Lookup(a); };
  return seams;
}

}  // namespace

// With an empty keyFile each call makes a new key pair, so passes signed with it no longer verify
// after a restart. A key file that cannot be read is an error and does not fall back to
// generation.
Result<token::KeySet> LoadKeys(std::string_view keyFile) {
  if (!keyFile.empty()) {
    Result<token::KeySet> keys = token::ReadKeyFile(keyFile);
    if (!keys) return Error::Wrap("failed to read signing keys", keys.error());
    return keys;
  }
  Result<token::KeySet> keys = token::KeySet::Generate();
  if (!keys) return Error::Wrap("failed to generate ed25519 key", keys.error());
  return keys;
}

// Members are initialised in the order the class declares them, whatever the order here: Policy
// must precede screen_ and rulesReadAddress_, and keys must precede admission_. The names keys and
// Policy in the later initialisers mean the members, since the parameters keySet and compiled have
// been moved from by then.
Server::Server(boost::urls::url target, token::KeySet keySet,
               std::vector<challenge::Fingerprint> fingerprints, policy::ParsedConfig compiled,
               int difficulty, GateSeams seams)
    : rp(std::move(target)),
      keys(std::move(keySet)),
      Policy(std::move(compiled)),
      ChallengeDifficulty(difficulty),
      seams_(completed(std::move(seams))),
      screen_(Policy),
      rulesReadAddress_(std::any_of(
          Policy.Bots.begin(), Policy.Bots.end(),
          [](const policy::Bot& bot) { return bot.RemoteAddresses || bot.NeedsVerification(); })),
      admission_(keys, std::move(fingerprints), difficulty),
      challengePage_(web::RenderChallengePage(Version, ornel::URL)) {
  rp.OnError(ReportProxyError);
  if (!seams_.forward) {
    // The lambda keeps this, which stays valid because a Server can be neither copied nor moved.
    seams_.forward = [this](net::ResponseWriter& w, net::Request& r) { return rp.Serve(w, r); };
  }
}

std::pair<policy::CheckResult, const policy::Bot*> Server::check(const net::Request& r) const {
  return screen_.Check(ruleRequest(gate::FactsOf(r, rulesReadAddress_)));
}

std::string Server::challengeFor(const net::Request& r) const {
  return admission_.ChallengeFor(gate::FactsOf(r), now());
}

Result<std::unique_ptr<Server>> New(std::string_view target, std::string_view policyFname,
                                    int challengeDifficulty, std::string_view keyFile,
                                    GateSeams seams) {
  Result<boost::urls::url> targetURL = parseTarget(target);
  if (!targetURL) return Error::Wrap("failed to parse target URL", targetURL.error());

  Result<token::KeySet> keys = LoadKeys(keyFile);
  if (!keys) return keys.error();
  // Has to run while keys still holds the set, before the move into the server below.
  Result<std::vector<challenge::Fingerprint>> fingerprints = challenge::FingerprintsOf(*keys);
  if (!fingerprints) return Error::Wrap("failed to generate ed25519 key", fingerprints.error());

  Result<policy::ParsedConfig> compiled = loadPolicy(policyFname);
  if (!compiled) return compiled.error();

  return std::make_unique<Server>(std::move(*targetURL), std::move(*keys), std::move(*fingerprints),
                                  std::move(*compiled), challengeDifficulty, std::move(seams));
}

}  // namespace quorvin
