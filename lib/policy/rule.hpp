#pragma once
#include <string>
#include <string_view>

namespace quorvin::policy {

// A rule's action. The decoder accepts any text; validation admits only the three values below,
// compared exactly ("allow" is not an action).
using Rule = std::string;

inline constexpr std::string_view RuleAllow = "ALLOW";
inline constexpr std::string_view RuleDeny = "DENY";
inline constexpr std::string_view RuleChallenge = "CHALLENGE";

}  // namespace quorvin::policy
