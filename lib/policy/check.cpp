#include "lib/policy/check.hpp"

#include "lib/policy/utf8_text.hpp"

namespace quorvin::policy {
namespace {

bool matches(const std::shared_ptr<const RE2>& re, std::string_view text) {
  return re && re->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(),
                         RE2::UNANCHORED, nullptr, 0);
}

}  // namespace

std::pair<CheckResult, const Bot*> Check(const ParsedConfig& policy, std::string_view userAgent,
                                         std::string_view path) {
  // Headers and decoded paths may carry any bytes; repair them once, not per rule. Valid text,
  // the usual case, is used as it is.
  std::string userAgentScratch, pathScratch;
  userAgent = ValidUTF8(userAgent, userAgentScratch);
  path = ValidUTF8(path, pathScratch);
  for (const Bot& bot : policy.Bots) {
    if (matches(bot.UserAgent, userAgent) || matches(bot.Path, path)) return Decision(&bot);
  }
  return Decision(nullptr);
}

std::pair<CheckResult, const Bot*> Decision(const Bot* bot) {
  if (bot == nullptr) return {CheckResult{"default/allow", RuleAllow}, nullptr};
  return {CheckResult{bot->checkName(), bot->Action}, bot};
}

}  // namespace quorvin::policy
