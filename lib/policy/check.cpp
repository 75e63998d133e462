#include "lib/policy/check.hpp"

#include "lib/policy/utf8_text.hpp"

namespace quorvin::policy {

std::size_t NextMatch(const ParsedConfig& policy, const Request& request, std::size_t from) {
  // Headers and decoded paths may carry any bytes; repair them once, not per rule. Valid text,
  // the usual case, is used as it is.
  std::string userAgentScratch, pathScratch;
  const std::string_view userAgent = ValidUTF8(request.UserAgent, userAgentScratch);
  const std::string_view path = ValidUTF8(request.Path, pathScratch);
  for (std::size_t i = from; i < policy.Bots.size(); ++i) {
    const Bot& bot = policy.Bots[i];
    if (bot.MatchesExpressions(userAgent, path) && bot.AdmitsAddress(request.RemoteAddress)) {
      return i;
    }
  }
  return policy.Bots.size();
}

std::pair<CheckResult, const Bot*> Check(const ParsedConfig& policy, const Request& request) {
  return UnverifiedDecision(policy,
                            [&](std::size_t from) { return NextMatch(policy, request, from); });
}

std::pair<CheckResult, const Bot*> Check(const ParsedConfig& policy, std::string_view userAgent,
                                         std::string_view path) {
  return Check(policy, Request{userAgent, path, std::nullopt});
}

std::pair<CheckResult, const Bot*> Decision(const Bot* bot) {
  if (bot == nullptr) return {CheckResult{"default/allow", RuleAllow}, nullptr};
  return {CheckResult{bot->checkName(), bot->Action}, bot};
}

}  // namespace quorvin::policy
