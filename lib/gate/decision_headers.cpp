/*
 * Writes a verdict into header fields and strips fields of those names; stripping has to come
 * before adding, or the gate's own fields would go too.
 */
#include "lib/gate/decision_headers.hpp"

namespace quorvin::gate {

void AddDecisionHeaders(net::Headers& h, const Verdict& v) {
  h.add("X-Quorvin-Rule", v.checked.Name);
  h.add("X-Quorvin-Action", v.checked.Rule);
  if (!v.status.empty()) h.add("X-Quorvin-Status", v.status);
}

void RemoveDecisionHeaders(net::Headers& h) {
  h.remove_if([](const net::Headers::Field& f) {
    // Names match in any letter case.
    return net::iequals(f.name, "X-Quorvin-Rule") || net::iequals(f.name, "X-Quorvin-Action") ||
           net::iequals(f.name, "X-Quorvin-Status");
  });
}

}  // namespace quorvin::gate
