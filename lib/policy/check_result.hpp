#pragma once
#include <array>
#include <string_view>
#include <utility>

namespace quorvin::policy {

// The outcome of evaluating a request. Both texts point into the compiled policy (or at fixed
// literals for the default), so they stay valid as long as the ParsedConfig they came from.
struct CheckResult {
  std::string_view Name;  // "bot/<rule name>" or "default/allow"
  std::string_view Rule;  // the matched rule's action, or "ALLOW"

  // The structured-log group, in order: "name", then "rule".
  std::array<std::pair<std::string_view, std::string_view>, 2> LogValue() const {
    return {{{"name", Name}, {"rule", Rule}}};
  }

  friend bool operator==(const CheckResult&, const CheckResult&) = default;
};

}  // namespace quorvin::policy
