#include "lib/policy/rule_screen.hpp"

#include "lib/policy/check.hpp"
#include "lib/policy/regex.hpp"
#include "lib/policy/utf8_text.hpp"

namespace quorvin::policy {

RuleScreen::RuleScreen(const ParsedConfig& policy)
    : policy_(policy),
      userAgents_(gather(policy, &Bot::UserAgent)),
      paths_(gather(policy, &Bot::Path)) {
  for (const Side* side : {&userAgents_, &paths_}) {
    if (side->set && !side->set->Compile()) usable_ = false;
  }
}

RuleScreen::Side RuleScreen::gather(const ParsedConfig& policy,
                                    const std::shared_ptr<const RE2> Bot::*side) {
  Side out;
  for (std::size_t i = 0; i < policy.Bots.size(); ++i) {
    const RE2* re = (policy.Bots[i].*side).get();
    if (re == nullptr) continue;
    if (!out.set) out.set = std::make_unique<RE2::Set>(RegexOptions(), RE2::UNANCHORED);
    // Every expression compiled on its own already; the set parses it the same way.
    if (out.set->Add(re->pattern(), nullptr) < 0) return Side{};
    out.rules.push_back(i);
  }
  return out;
}

bool RuleScreen::earliest(const Side& side, std::string_view text, std::size_t& first) {
  if (!side.set) return true;
  const re2::StringPiece piece(text.data(), text.size());
  RE2::Set::ErrorInfo info{};
  // Whether anything matches can stop early and allocates nothing; which ones match is asked
  // only then.
  if (!side.set->Match(piece, nullptr, &info)) return info.kind == RE2::Set::kNoError;
  thread_local std::vector<int> matched;
  if (!side.set->Match(piece, &matched, &info)) return false;
  for (const int m : matched) first = std::min(first, side.rules[std::size_t(m)]);
  return true;
}

std::pair<CheckResult, const Bot*> RuleScreen::Check(std::string_view userAgent,
                                                     std::string_view path) const {
  std::string userAgentScratch, pathScratch;
  const std::string_view ua = ValidUTF8(userAgent, userAgentScratch);
  const std::string_view p = ValidUTF8(path, pathScratch);
  std::size_t first = policy_.Bots.size();
  if (!usable_ || !earliest(userAgents_, ua, first) || !earliest(paths_, p, first)) {
    return policy::Check(policy_, userAgent, path);
  }
  return Decision(first == policy_.Bots.size() ? nullptr : &policy_.Bots[first]);
}

}  // namespace quorvin::policy
