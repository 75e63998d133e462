#pragma once
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/policy/rule.hpp"

namespace quorvin::policy {

// One rule as written in the policy document.
struct BotConfig {
  std::string Name;
  // Absent when the key is missing or null; any string, the empty one included, is present.
  std::optional<std::string> UserAgentRegex;
  std::optional<std::string> PathRegex;
  Rule Action;
  // Conditions added to the expression, absent like the expressions: the client address must
  // lie in one of the networks (a rule may have these alone), and it must prove by reverse and
  // forward DNS to belong to one of the domains.
  std::optional<std::vector<std::string>> RemoteAddresses;
  std::optional<std::vector<std::string>> VerifiedDomains;

  // No error when the rule is valid; otherwise one error listing every problem of the rule.
  Error Valid() const;
};

// The policy document as decoded.
struct Config {
  std::vector<BotConfig> Bots;
  bool DNSBL = false;

  // No error when the document is valid; otherwise one error listing every problem found.
  Error Valid() const;
};

}  // namespace quorvin::policy
