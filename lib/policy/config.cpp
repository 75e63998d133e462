#include "lib/policy/config.hpp"

#include "lib/policy/policy_errors.hpp"
#include "lib/policy/regex.hpp"
#include "lib/utils/quote.hpp"

namespace quorvin::policy {
namespace {

// Adds `kind` and, as its own entry, the engine's description when the expression is bad.
void checkRegex(const std::optional<std::string>& source, const Error& kind,
                std::vector<Error>& problems) {
  if (!source) return;
  const auto re = CompileRegex(*source);
  if (re->ok()) return;
  problems.push_back(kind);
  problems.push_back(Error::New(re->error()));
}

bool knownAction(const Rule& action) {
  return action == RuleAllow || action == RuleDeny || action == RuleChallenge;
}

}  // namespace

Error BotConfig::Valid() const {
  std::vector<Error> problems;
  if (Name.empty()) problems.push_back(ErrBotMustHaveName);
  if (!UserAgentRegex && !PathRegex) problems.push_back(ErrBotMustHaveUserAgentOrPath);
  if (UserAgentRegex && PathRegex) problems.push_back(ErrBotMustHaveUserAgentOrPathNotBoth);
  checkRegex(UserAgentRegex, ErrInvalidUserAgentRegex, problems);
  checkRegex(PathRegex, ErrInvalidPathRegex, problems);
  if (!knownAction(Action)) {
    problems.push_back(Error::WithCause(ErrUnknownAction.message() + ": " + utils::Quote(Action),
                                        ErrUnknownAction));
  }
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
    if (Error err = bot.Valid()) problems.push_back(std::move(err));
  }
  if (problems.empty()) return {};
  const Error joined = Error::Join(problems);
  return Error::WithCause("config is not valid:\n" + joined.message(), joined);
}

}  // namespace quorvin::policy
