/*
 * Validates a decoded policy and reports all problems together instead of stopping at the first.
 * The helpers append to a vector owned by the calling Valid, which joins the entries into one
 * error, or returns an empty Error when there are none. Config::Valid runs BotConfig::Valid on
 * each rule and wraps the results once more.
 */
#include "lib/policy/config.hpp"

#include "lib/policy/domain_name.hpp"
#include "lib/policy/networks.hpp"
#include "lib/policy/policy_errors.hpp"
#include "lib/policy/regex.hpp"
#include "lib/utils/quote.hpp"

namespace quorvin::policy {
namespace {

// Adds `kind` and, as its own entry, the engine's description when the expression is bad.
void checkRegex(const std::optional<std::string>& source, const Error& kind,
                std::vector<Error>& problems) {
  // Only an absent expression is skipped; a present but empty one is still compiled. The compiled
  // result serves the check alone and is dropped.
  if (!source) return;
  const auto re = CompileRegex(*source);
  if (re->ok()) return;
  problems.push_back(kind);
  problems.push_back(Error::New(re->error()));
}

// "kind: "text"", or with the reason after it, keeping `kind` recognisable.
Error itemError(const Error& kind, std::string_view text, const Error& reason = {}) {
  // An empty reason tests false and adds nothing to the message.
  std::string message = kind.message() + ": " + utils::Quote(text);
  if (reason) message += ": " + reason.message();
  return Error::WithCause(std::move(message), kind);
}

void checkNetworks(const std::optional<std::vector<std::string>>& networks,
                   std::vector<Error>& problems) {
  if (!networks) return;
  // An absent list means no condition, while a present list without entries is an error of its
  // own; the loop then has nothing to add.
  if (networks->empty()) problems.push_back(ErrEmptyRemoteAddresses);
  for (const std::string& text : *networks) {
    if (auto network = ParseNetwork(text); !network) {
      problems.push_back(itemError(ErrInvalidRemoteAddress, text, network.error()));
    }
  }
}

void checkDomains(const std::optional<std::vector<std::string>>& domains,
                  std::vector<Error>& problems) {
  if (!domains) return;
  if (domains->empty()) problems.push_back(ErrEmptyVerifiedDomains);
  for (const std::string& text : *domains) {
    if (!IsDomainName(text)) problems.push_back(itemError(ErrInvalidVerifiedDomain, text));
  }
}

// The comparison is exact, so "allow" in lower case is refused, as is the empty text of an entry
// that gives no action.
bool knownAction(const Rule& action) {
  return action == RuleAllow || action == RuleDeny || action == RuleChallenge;
}

}  // namespace

Error BotConfig::Valid() const {
  std::vector<Error> problems;
  if (Name.empty()) problems.push_back(ErrBotMustHaveName);
  // Networks alone make a rule; the message names only the expressions, as it always has.
  if (!UserAgentRegex && !PathRegex && !RemoteAddresses) {
    problems.push_back(ErrBotMustHaveUserAgentOrPath);
  }
  // Having both is an error, yet each expression is still compiled below so that its own faults
  // are listed too.
  if (UserAgentRegex && PathRegex) problems.push_back(ErrBotMustHaveUserAgentOrPathNotBoth);
  checkRegex(UserAgentRegex, ErrInvalidUserAgentRegex, problems);
  checkRegex(PathRegex, ErrInvalidPathRegex, problems);
  if (!knownAction(Action)) {
    problems.push_back(itemError(ErrUnknownAction, Action));
  }
  checkNetworks(RemoteAddresses, problems);
  checkDomains(VerifiedDomains, problems);
  if (problems.empty()) return {};
  const Error joined = Error::Join(problems);
  return Error::WithCause(
      "config: bot entry for " + utils::Quote(Name) + " is not valid:\n" + joined.message(),
      joined);
}

Error Config::Valid() const {
  std::vector<Error> problems;
  if (Bots.empty()) problems.push_back(ErrNoBotRulesDefined);
  for (const BotConfig& bot : Bots) {
    // An empty Error tests false, so only faulty rules add an entry, in document order.
    if (Error err = bot.Valid()) problems.push_back(std::move(err));
  }
  if (problems.empty()) return {};
  const Error joined = Error::Join(problems);
  return Error::WithCause("config is not valid:\n" + joined.message(), joined);
}

}  // namespace quorvin::policy
