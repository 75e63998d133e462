#pragma once
// The second phase: the policy's rule for a request.
#include "lib/policy/bot.hpp"
#include "lib/policy/check_result.hpp"

namespace quorvin::gate {

struct Classification {
  policy::CheckResult result;
  const policy::Bot* rule = nullptr;  // none when no rule matched
};

}  // namespace quorvin::gate
