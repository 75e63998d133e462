/*
 * Translates a verdict's reason into log records and, for a wrong response, a counter. Up to two
 * records come out: first a general one for the kind of action, then one for the exact reason with
 * the details the verdict carries. For example, a normal denial logs "explicit deny" at info level
 * and then the rule hash at debug level. Nothing here changes the verdict.
 */
#include "lib/gate/record_verdict.hpp"

#include <time.h>

#include <chrono>
#include <string>

#include "internal/slog/json.hpp"
#include "lib/metrics/families.hpp"

namespace quorvin::gate {
namespace {

// RFC 3339 at whole seconds in the process's local time zone.
std::string localTime(std::int64_t unix) {
  const time_t t = static_cast<time_t>(unix);
  std::tm local{};
  // The reentrant form fills the caller's own struct, so threads logging at the same time don't
  // share a buffer. The offset it yields is the one in force at that instant, so daylight saving
  // time follows the logged date and not today's.
  localtime_r(&t, &local);
  std::string out;
  slog::appendRfc3339Nano(out, std::chrono::system_clock::from_time_t(t),
                          std::chrono::seconds(local.tm_gmtoff));
  return out;
}

// These are the reasons that the DENY action can end with, including its two internal errors.
bool deniedAction(Reason reason) {
  return reason == Reason::Denied || reason == Reason::DeniedWithoutRule ||
         reason == Reason::RuleHashFailed;
}

bool challengeAction(Reason reason) {
  // The range test relies on the order of the enumerators: a reason placed between NoCookie and
  // InvalidResponse is logged as a challenge, and one moved outside is not.
  return reason == Reason::PassBrief || reason == Reason::PassFull ||
         (reason >= Reason::NoCookie && reason <= Reason::InvalidResponse);
}

}  // namespace

void RecordVerdict(const Verdict& v, const RequestFacts& facts, const slog::Logger& lg) {
  if (deniedAction(v.reason)) lg.Info("explicit deny");
  if (challengeAction(v.reason)) lg.Debug("challenge requested");
  // There is no default branch, so a compiler that warns about unhandled enumerators can point out
  // a new reason that has no case.
  switch (v.reason) {
    case Reason::Allowed:
      lg.Debug("allowing traffic to origin (explicit)");
      break;
    case Reason::Listed:
      lg.Info("DNSBL hit", slog::Attr("status", dnsbl::String(v.listed)));
      break;
    case Reason::Denied:
      lg.Debug("rule hash", slog::Attr("hash", v.rule_hash));
      break;
    case Reason::DeniedWithoutRule:
      lg.Error("rule is nil, cannot calculate checksum");
      break;
    case Reason::RuleHashFailed:
      lg.Error("can't calculate checksum of rule", slog::Attr("err", v.error));
      break;
    // No record is written for this reason in the switch.
    case Reason::UnknownAction:
      break;
    case Reason::NoCookie:
      lg.Debug("cookie not found", slog::Attr("path", facts.path));
      break;
    case Reason::InvalidToken:
      lg.Debug("invalid token", slog::Attr("path", facts.path));
      break;
    case Reason::NoExpiry:
      lg.Debug("exp is not int64", slog::Attr("ok", false),
               slog::Attr("typeof(exp)", v.claim_type));
      break;
    case Reason::Expired:
      // The expiry is set in the verdict only for this reason.
      lg.Debug("token has expired", slog::Attr("exp", localTime(v.expiry)));
      break;
    case Reason::PassBrief:
      lg.Debug("cookie is not enrolled into secondary screening");
      break;
    case Reason::InvalidChallenge:
      lg.Debug("invalid challenge", slog::Attr("path", facts.path));
      break;
    case Reason::AnswerHashFailed:
      lg.Error("failed to calculate utils.SHA256sum", slog::Attr("path", facts.path),
               slog::Attr("err", v.error));
      break;
    case Reason::InvalidResponse:
      lg.Debug("invalid response", slog::Attr("path", facts.path));
      // The one counter moved here; other refusals leave only log records.
      metrics::FailedValidations().Increment();
      break;
    case Reason::PassFull:
      // Through the process's logger: this record has never carried the request's fields.
      slog::Default().Debug("all checks passed");
      break;
  }
}

}  // namespace quorvin::gate
