#pragma once
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "lib/policy/bot.hpp"
#include "lib/policy/check_result.hpp"
#include "lib/policy/networks.hpp"
#include "lib/policy/parsed_config.hpp"

namespace quorvin::policy {

// What rules test of a request: the User-Agent (the empty text when the header is missing), the
// percent-decoded path without query, and the client address when it has one that parses.
struct Request {
  std::string_view UserAgent;
  std::string_view Path;
  std::optional<Address> RemoteAddress;
};

// The first rule at or after `from`, in document order, whose expression matches anywhere in the
// User-Agent or in the path (the User-Agent test first within a rule) and whose networks, if it
// has any, hold the client address; the rule count when there is none. Verified domains are not
// looked at: the caller proves them and, when the proof fails, asks again from the next rule.
// Bytes that are not valid UTF-8 count as U+FFFD. Allocates nothing unless a text holds such
// bytes.
std::size_t NextMatch(const ParsedConfig& policy, const Request& request, std::size_t from);

// The deciding rule when no verified domain can be proven (as when names are not looked up):
// rules that need the proof do not apply. No match gives "default/allow", "ALLOW" and no rule.
// The result and the returned rule point into `policy`.
std::pair<CheckResult, const Bot*> Check(const ParsedConfig& policy, const Request& request);
std::pair<CheckResult, const Bot*> Check(const ParsedConfig& policy, std::string_view userAgent,
                                         std::string_view path);

// The answer when `bot` decides the request; null stands for no rule.
std::pair<CheckResult, const Bot*> Decision(const Bot* bot);

// Check's loop over any `next(from)` with NextMatch's answers.
template <class Next>
std::pair<CheckResult, const Bot*> UnverifiedDecision(const ParsedConfig& policy, Next next) {
  std::size_t i = next(0);
  while (i < policy.Bots.size() && policy.Bots[i].NeedsVerification()) i = next(i + 1);
  return Decision(i < policy.Bots.size() ? &policy.Bots[i] : nullptr);
}

}  // namespace quorvin::policy
