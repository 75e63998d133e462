/*
 * Finds the first rule that matches a request by running combined expression sets and then
 * checking address conditions. The constructor fills and compiles one set per side and lists the
 * rules that depend on networks alone. Next() takes the cheap path first, the earliest match per
 * side through a per-thread memo, and turns to later() when that rule refuses the address or the
 * caller resumes past rule 0. Wherever a set cannot give an answer, the plain scan of NextMatch
 * does, so results do not depend on the sets working.
 */
#include "lib/policy/rule_screen.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>

#include "lib/policy/check.hpp"
#include "lib/policy/regex.hpp"
#include "lib/policy/utf8_text.hpp"

namespace quorvin::policy {

namespace {
// Ids start at 1 and are not reused as an object's address might be, so a thread's memo cannot
// answer for a destroyed screen. Owner 0 marks an unused entry.
std::atomic<std::uint64_t> screensMade{0};
}  // namespace

RuleScreen::RuleScreen(const ParsedConfig& policy)
    : id_(++screensMade),
      policy_(policy),
      userAgents_(gather(policy, &Bot::UserAgent)),
      paths_(gather(policy, &Bot::Path)) {
  for (std::size_t i = 0; i < policy.Bots.size(); ++i) {
    const Bot& bot = policy.Bots[i];
    if (!bot.UserAgent && !bot.Path && bot.RemoteAddresses) networksOnly_.push_back(i);
  }
  // A set must be compiled after its last Add and before any Match. One bad side switches off the
  // whole screen, since half the rules would give wrong answers.
  for (const Side* side : {&userAgents_, &paths_}) {
    if (side->failed || (side->set && !side->set->Compile())) usable_ = false;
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
    if (out.set->Add(re->pattern(), nullptr) < 0) {
      out.failed = true;
      return out;
    }
    // The set numbers its expressions in the order they were added. If only rules 0 and 3 have
    // one, `rules` is {0, 3} and set index 1 means rule 3.
    out.rules.push_back(i);
  }
  return out;
}

std::optional<std::size_t> RuleScreen::search(const Side& side, std::string_view text) const {
  std::size_t first = policy_.Bots.size();
  if (!side.set) return first;
  const re2::StringPiece piece(text.data(), text.size());
  RE2::Set::ErrorInfo info{};
  // Whether anything matches can stop early and allocates nothing; which ones match is asked
  // only then.
  if (!side.set->Match(piece, nullptr, &info)) {
    if (info.kind != RE2::Set::kNoError) return std::nullopt;
    return first;
  }
  thread_local std::vector<int> matched;
  // The first pass found a match, so a false here means the set failed.
  if (!side.set->Match(piece, &matched, &info)) return std::nullopt;
  for (const int m : matched) first = std::min(first, side.rules[std::size_t(m)]);
  return first;
}

std::optional<std::size_t> RuleScreen::earliest(const Side& side, std::string_view text) const {
  // A thread's memo of recent answers: a client sends the same User-Agent on every request,
  // and looking it up costs a fraction of a search. Entries name the screen and side they
  // belong to; long texts are not kept.
  struct Entry {
    std::uint64_t owner = 0;
    std::string text;
    std::size_t earliest = 0;
  };
  constexpr std::size_t kEntries = 512, kLongestKept = 512;
  thread_local std::array<Entry, kEntries> memo;
  // The low bit is the side: screen 3 uses 6 for User-Agents and 7 for paths, so equal texts on
  // both sides do not share an answer.
  const std::uint64_t owner = id_ * 2 + (&side == &paths_ ? 1 : 0);
  Entry& entry = memo[(std::hash<std::string_view>{}(text) ^ owner) % kEntries];
  // Different texts can fall on the same entry, so the full text is compared; a newcomer simply
  // overwrites the old one.
  if (entry.owner == owner && entry.text == text) return entry.earliest;
  const auto found = search(side, text);
  // A failed search is not remembered, so the next request tries the set again.
  if (found && text.size() <= kLongestKept) {
    entry.owner = owner;
    entry.text.assign(text);
    entry.earliest = *found;
  }
  return found;
}

bool RuleScreen::matching(const Side& side, std::string_view text,
                          std::vector<std::size_t>& out) const {
  if (!side.set) return true;
  RE2::Set::ErrorInfo info{};
  thread_local std::vector<int> matched;
  if (!side.set->Match(re2::StringPiece(text.data(), text.size()), &matched, &info)) {
    return info.kind == RE2::Set::kNoError;
  }
  for (const int m : matched) out.push_back(side.rules[std::size_t(m)]);
  return true;
}

std::size_t RuleScreen::Next(const Request& request, std::size_t from) const {
  if (!usable_) return NextMatch(policy_, request, from);
  // The views below may point into these strings, so they must live until the search is done.
  std::string userAgentScratch, pathScratch;
  const std::string_view userAgent = ValidUTF8(request.UserAgent, userAgentScratch);
  const std::string_view path = ValidUTF8(request.Path, pathScratch);
  // The memo holds only the earliest match overall, which says nothing about matches from a later
  // start.
  if (from > 0) return later(request, userAgent, path, from);
  const auto byUserAgent = earliest(userAgents_, userAgent);
  const auto byPath = earliest(paths_, path);
  if (!byUserAgent || !byPath) return NextMatch(policy_, request, from);
  const std::size_t first = std::min(*byUserAgent, *byPath);
  for (const std::size_t i : networksOnly_) {
    // The list is ascending. With `first` 5 and networks-only rules 2 and 7, rule 2 is tried and 7
    // ends the loop.
    if (i > first) break;
    if (policy_.Bots[i].AdmitsAddress(request.RemoteAddress)) return i;
  }
  if (first == policy_.Bots.size() || policy_.Bots[first].AdmitsAddress(request.RemoteAddress)) {
    return first;
  }
  // Everything up to `first` has been ruled out by now, so the search resumes just after it.
  return later(request, userAgent, path, first + 1);
}

std::size_t RuleScreen::later(const Request& request, std::string_view userAgent,
                              std::string_view path, std::size_t from) const {
  thread_local std::vector<std::size_t> candidates;
  candidates.assign(networksOnly_.begin(), networksOnly_.end());
  if (!matching(userAgents_, userAgent, candidates) || !matching(paths_, path, candidates)) {
    return NextMatch(policy_, request, from);
  }
  // The candidates arrive as separate runs, but the lowest rule must win: {4}, {1, 6} and {3}
  // become 1, 3, 4, 6, and a start at 2 tries rule 3 first.
  std::sort(candidates.begin(), candidates.end());
  for (const std::size_t i : candidates) {
    if (i >= from && policy_.Bots[i].AdmitsAddress(request.RemoteAddress)) return i;
  }
  return policy_.Bots.size();
}

std::pair<CheckResult, const Bot*> RuleScreen::Check(const Request& request) const {
  return UnverifiedDecision(policy_, [&](std::size_t from) { return Next(request, from); });
}

std::pair<CheckResult, const Bot*> RuleScreen::Check(std::string_view userAgent,
                                                     std::string_view path) const {
  return Check(Request{userAgent, path, std::nullopt});
}

}  // namespace quorvin::policy
