/*
 * Decides what happens to a request. The blocklist answer and the rule's action are looked at
 * first, and they settle every case but the CHALLENGE action. For that one the pass cookie goes
 * through a chain of checks, cheapest refusals first, and the first one that fails fixes the
 * reason. Each exit builds its verdict through the same helper, so the classification result
 * travels with every decision, and the object's own members stay constant after construction.
 */
#include "lib/gate/admission.hpp"

#include <memory>
#include <optional>

#include "lib/challenge/answer.hpp"
#include "lib/challenge/challenge_for.hpp"
#include "lib/policy/rule.hpp"
#include "lib/token/verified_tokens.hpp"
#include "lib/utils/constant_time_equals.hpp"
#include "lib/utils/random_jitter.hpp"

namespace quorvin::gate {
namespace {

// Verified pass tokens per thread: a browser sends the same token on every request.
constexpr std::size_t kVerifiedTokensPerThread = 1024;

Verdict decided(const Classification& classified, Outcome outcome, Reason reason,
                bool clearCookie) {
  // Fields that belong to one outcome only, such as the listing, the rule hash or the expiry, keep
  // their defaults here and are filled in by the caller.
  Verdict v;
  v.outcome = outcome;
  v.reason = reason;
  v.clear_cookie = clearCookie;
  v.checked = classified.result;
  return v;
}

// A refusal of the CHALLENGE action: the cookie goes, the challenge page comes.
Verdict challenged(const Classification& classified, Reason reason) {
  return decided(classified, Outcome::Challenge, reason, true);
}

// The status is empty for a request allowed by rule and names the kind of screening for a pass;
// the cookie is kept in both cases.
Verdict forwarded(const Classification& classified, Reason reason, std::string_view status) {
  Verdict v = decided(classified, Outcome::Forward, reason, false);
  v.status = status;
  return v;
}

}  // namespace

Admission::Admission(token::KeySet keys, std::vector<challenge::Fingerprint> fingerprints,
                     int difficulty)
    : keys_(std::move(keys)), fingerprints_(std::move(fingerprints)), difficulty_(difficulty) {}

std::string Admission::ChallengeFor(const RequestFacts& facts,
                                    std::chrono::system_clock::time_point now,
                                    std::size_t key) const {
  // The key indexes the fingerprints without a bounds check, so it must be below the number of
  // keys in the set.
  return challenge::ChallengeFor(facts.acceptLanguage(), facts.address, facts.user_agent, now,
                                 fingerprints_[key], difficulty_);
}

bool Admission::decideWithoutPass(const RequestFacts& facts, const Classification& classified,
                                  const Screening& screening, Verdict& v) const {
  // A listing is tested before the action, so it stops even a request whose rule says ALLOW. An
  // empty answer means the step did not run and counts as no listing.
  if (screening.blocklist && *screening.blocklist != dnsbl::DroneBLResponse::AllGood) {
    v = decided(classified, Outcome::Listed, Reason::Listed, false);
    v.listed = *screening.blocklist;
    v.address = facts.address;
    return true;
  }
  const std::string_view action = classified.result.Rule;
  if (action == policy::RuleAllow) {
    v = forwarded(classified, Reason::Allowed, {});
  } else if (action == policy::RuleDeny) {
    v = deny(classified);
  } else if (action != policy::RuleChallenge) {
    // An action that is none of the three known ones ends as an internal error instead of letting
    // the request through.
    v = decided(classified, Outcome::InternalError, Reason::UnknownAction, true);
  } else {
    return false;
  }
  return true;
}

Verdict Admission::deny(const Classification& classified) const {
  // The hash below is taken from the rule itself, so a DENY result without a rule can't be
  // reported as a normal denial.
  if (classified.rule == nullptr) {
    return decided(classified, Outcome::InternalError, Reason::DeniedWithoutRule, true);
  }
  Result<std::string> hash = classified.rule->Hash();
  if (!hash) {
    Verdict v = decided(classified, Outcome::InternalError, Reason::RuleHashFailed, true);
    v.error = hash.error();
    return v;
  }
  Verdict v = decided(classified, Outcome::Deny, Reason::Denied, true);
  v.rule_hash = std::move(*hash);
  return v;
}

Verdict Admission::screenPass(const RequestFacts& facts, const Classification& classified,
                              std::chrono::system_clock::time_point now, int draw) const {
  const std::optional<std::string_view> cookie = facts.passCookie();
  if (!cookie) return challenged(classified, Reason::NoCookie);
  const std::int64_t nowUnix =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // One cache per thread needs no lock. It is shared by every Admission used on that thread, which
  // is why the keys are passed with each call.
  thread_local token::VerifiedTokens verified(kVerifiedTokensPerThread);
  Result<token::VerifiedPass> verifiedPass = verified.Verify(*cookie, keys_, nowUnix);
  if (!verifiedPass) return challenged(classified, Reason::InvalidToken);
  // This refers to claims reached through the verified pass, which therefore has to stay in scope
  // until the last check.
  const token::Claims& pass = *verifiedPass->claims;

  // The token rules accept a pass without "exp"; the gate does not.
  const std::optional<double> exp = pass.number("exp");
  if (!exp) {
    Verdict v = challenged(classified, Reason::NoExpiry);
    v.claim_type = token::TypeName(pass.find("exp"));
    return v;
  }
  const std::int64_t expiry = token::WholeNumber(*exp);
  // The comparison is strict: with an expiry of 1000, a pass is still accepted at exactly 1000 s
  // and refused at any later instant.
  if (now > std::chrono::system_clock::time_point(std::chrono::seconds(expiry))) {
    Verdict v = challenged(classified, Reason::Expired);
    v.expiry = expiry;
    return v;
  }
  // The signature and the expiry have been checked by now; what the draw can skip is only the
  // binding to this client and the recomputed answer.
  if (utils::SkipsScreening(draw)) return forwarded(classified, Reason::PassBrief, "PASS-BRIEF");

  // Secondary screening: the pass must belong to this client's current challenge, as the key
  // that signed it derives it (after a rotation, an older key).
  const std::string challenge = ChallengeFor(facts, now, verifiedPass->key);
  // A missing "challenge" claim is an empty optional, which never equals the expected text, so it
  // is refused like a wrong one.
  if (pass.text("challenge") != std::optional<std::string_view>(challenge)) {
    return challenged(classified, Reason::InvalidChallenge);
  }
  // A pass without a numeric "nonce" is checked as nonce 0; it is the comparison of the response
  // below that decides.
  Result<std::string> expected =
      challenge::ExpectedAnswer(challenge, token::WholeNumber(pass.number("nonce").value_or(0)));
  if (!expected) {
    Verdict v = decided(classified, Outcome::InternalError, Reason::AnswerHashFailed, true);
    v.error = expected.error();
    return v;
  }
  const std::optional<std::string_view> response = pass.text("response");
  // The comparison takes constant time so that its duration does not tell how much of the response
  // matched.
  if (!response || !utils::ConstantTimeEquals(*response, *expected)) {
    return challenged(classified, Reason::InvalidResponse);
  }
  return forwarded(classified, Reason::PassFull, "PASS-FULL");
}

}  // namespace quorvin::gate
