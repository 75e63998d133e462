#pragma once
#include <string_view>
#include <utility>

#include "lib/policy/bot.hpp"
#include "lib/policy/check_result.hpp"
#include "lib/policy/parsed_config.hpp"

namespace quorvin::policy {

// The first rule, in document order, whose expression matches anywhere in the User-Agent (the
// empty text when the header is missing) or in the percent-decoded path without query; the
// User-Agent test comes first within a rule. No match gives "default/allow", "ALLOW" and no rule.
// Bytes that are not valid UTF-8 count as U+FFFD. Allocates nothing unless a text holds such
// bytes; the result and the returned rule point into `policy`.
std::pair<CheckResult, const Bot*> Check(const ParsedConfig& policy, std::string_view userAgent,
                                         std::string_view path);

// The answer when `bot` decides the request; null stands for no rule.
std::pair<CheckResult, const Bot*> Decision(const Bot* bot);

}  // namespace quorvin::policy
