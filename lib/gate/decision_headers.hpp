#pragma once
// The X-Quorvin-* fields that carry a forwarding verdict to the target: on the request the
// inline proxy forwards, on the answer a front proxy copies onto the request it forwards.
#include "lib/gate/verdict.hpp"
#include "lib/net/http.hpp"

namespace quorvin::gate {

// X-Quorvin-Rule and X-Quorvin-Action always, X-Quorvin-Status for a pass.
void AddDecisionHeaders(net::Headers& h, const Verdict& v);

// Removes every X-Quorvin-Rule, -Action and -Status field, so that only the gate's reach the
// target.
void RemoveDecisionHeaders(net::Headers& h);

}  // namespace quorvin::gate
