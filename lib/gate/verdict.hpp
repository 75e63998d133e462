#pragma once
// The fourth phase's result: what is to happen to a request, and why. Executors act on the
// outcome; the reason decides the log records (record_verdict.hpp).
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/dnsbl/drone_bl_response.hpp"
#include "lib/errors/errors.hpp"
#include "lib/policy/check_result.hpp"

namespace quorvin::gate {

enum class Outcome {
  Forward,        // the request may pass, with the X-Quorvin-* values below
  Challenge,      // the challenge page
  Deny,           // the access-denied page naming the rule's checksum
  Listed,         // the blocklist page naming the answer
  InternalError,  // a 500
};

enum class Reason {
  Allowed,            // an ALLOW rule
  PassBrief,          // a valid pass, not drawn for secondary screening
  PassFull,           // a valid pass that passed secondary screening
  Listed,             // a blocklist answer other than AllGood
  Denied,             // a DENY rule; rule_hash holds its checksum
  DeniedWithoutRule,  // a DENY result without a rule to name
  RuleHashFailed,     // the rule's checksum failed; error holds why
  UnknownAction,      // an action the gate does not know
  NoCookie,           // the CHALLENGE action's refusals, in the order they are checked
  InvalidToken,
  NoExpiry,  // claim_type names what "exp" held
  Expired,   // expiry holds "exp" in whole seconds
  InvalidChallenge,
  AnswerHashFailed,  // hashing failed; error holds why; answered in plain text
  InvalidResponse,
};

struct Verdict {
  Outcome outcome = Outcome::InternalError;
  Reason reason = Reason::UnknownAction;
  bool clear_cookie = false;    // the response removes the pass cookie
  policy::CheckResult checked;  // X-Quorvin-Rule and X-Quorvin-Action
  std::string_view status;      // X-Quorvin-Status: "PASS-BRIEF", "PASS-FULL", or none
  dnsbl::DroneBLResponse listed = dnsbl::DroneBLResponse::AllGood;
  std::string_view address;  // the listed address, as the request sent it
  std::string rule_hash;
  Error error;
  std::string_view claim_type;
  std::int64_t expiry = 0;
};

}  // namespace quorvin::gate
