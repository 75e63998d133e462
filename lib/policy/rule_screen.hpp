#pragma once
// The policy's expressions gathered into two sets, one over User-Agents and one over paths, so
// that a request is matched against every rule in two passes instead of one pass per expression.
#include <re2/set.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/policy/bot.hpp"
#include "lib/policy/check.hpp"
#include "lib/policy/check_result.hpp"
#include "lib/policy/parsed_config.hpp"

namespace quorvin::policy {

class RuleScreen {
 public:
  // `policy` must outlive the screen and keep its rules as they are.
  explicit RuleScreen(const ParsedConfig& policy);

  // The same answer as NextMatch(policy, request, from); falls back to its scan when a set
  // cannot run (its automaton out of memory).
  std::size_t Next(const Request& request, std::size_t from) const;
  // The same answers as policy::Check.
  std::pair<CheckResult, const Bot*> Check(const Request& request) const;
  std::pair<CheckResult, const Bot*> Check(std::string_view userAgent, std::string_view path) const;

 private:
  struct Side {
    std::unique_ptr<RE2::Set> set;   // null when no rule has an expression on this side
    std::vector<std::size_t> rules;  // the rule of each expression in the set
    bool failed = false;             // an expression would not go into the set
  };
  static Side gather(const ParsedConfig& policy, const std::shared_ptr<const RE2> Bot::*side);
  // The earliest rule whose expression on this side matches `text`, the rule count when none,
  // nothing when the set could not run. earliest() remembers recent answers of search().
  std::optional<std::size_t> earliest(const Side& side, std::string_view text) const;
  std::optional<std::size_t> search(const Side& side, std::string_view text) const;
  // Every rule whose expression on this side matches `text`, appended; false when the set
  // could not run.
  bool matching(const Side& side, std::string_view text, std::vector<std::size_t>& out) const;
  // Next past a rule whose extra conditions failed: every matching rule is gathered at once.
  std::size_t later(const Request& request, std::string_view userAgent, std::string_view path,
                    std::size_t from) const;

  std::uint64_t id_;  // tells this screen's remembered answers from another's
  const ParsedConfig& policy_;
  Side userAgents_, paths_;
  std::vector<std::size_t> networksOnly_;  // rules without expressions, in order
  bool usable_ = true;
};

}  // namespace quorvin::policy
