// Admission as a table: facts, classification, screening answer, clock and jitter draw in,
// verdict out. No socket, no statistics: the draw is given.
#include "lib/gate/admission.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>

#include "lib/net/recorder.hpp"
#include "lib/policy/bot.hpp"
#include "lib/token/mint_token.hpp"
#include "tests/gate/signed_pass.hpp"

namespace quorvin::gate {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

constexpr std::string_view kBrowser = "Mozilla/5.0 (X11; Linux x86_64) Firefox/120.0";
const system_clock::time_point kNow = system_clock::from_time_t(1742464800);  // a Thursday

// Gives each test fresh keys and one admission built from them; gtest makes a new fixture per
// test, so nothing carries over. keys_ is declared before admission_ because members are
// constructed in declaration order and admission_ takes the keys.
class AdmissionTable : public ::testing::Test {
 protected:
  AdmissionTable()
      : keys_(*token::KeySet::Generate()),
        admission_(keys_, *challenge::FingerprintsOf(keys_), 2),
        rule_("admin", nullptr, std::make_shared<RE2>("^/admin"), std::string(policy::RuleDeny)) {}

  // The facts of a browser's request with `cookie` as its pass, if any.
  RequestFacts facts(std::optional<std::string_view> cookie, std::string_view ua = kBrowser) {
    net::Request& r = requests_.emplace_back(net::make_request("GET", "/page"));
    r.headers.add("User-Agent", ua);
    r.headers.add("X-Real-Ip", "192.0.2.7");
    r.headers.add("Accept-Language", "en");
    if (cookie) r.headers.add("Cookie", "vantral-x-cmd-quorvin-auth=" + std::string(*cookie));
    return FactsOf(r);
  }
  // A pass for these facts' current challenge; `edit` changes its claims first.
  template <class Edit>
  std::string pass(Edit edit, double nonce = 5, std::int64_t hashedNonce = 5) {
    // The challenge comes from the default browser facts, so the pass fits the requests that
    // facts() builds when no other User-Agent is given.
    boost::json::object claims =
        testing::PassClaims(admission_.ChallengeFor(facts({}), kNow), nonce, hashedNonce, kNow);
    // The edit comes before signing, so the signature covers the changed claims and a refusal is
    // due to the claim under test, not to a broken signature.
    edit(claims);
    return testing::SignPass(keys_.signer(), claims);
  }
  Verdict admit(const RequestFacts& f, const Classification& c, const Screening& s,
                system_clock::time_point now, int draw) const {
    return admission_.Admit(
        f, c, s, [now] { return now; }, [draw] { return draw; });
  }
  std::string pass() {
    return pass([](boost::json::object&) {});
  }

  // A deque leaves its elements where they are on emplace_back; a vector would move them when it
  // grows and break references into earlier requests.
  std::deque<net::Request> requests_;  // the facts' requests, kept in place
  token::KeySet keys_;
  Admission admission_;
  policy::Bot rule_;
};

// No rule is attached: a CHALLENGE does without one, while a DENY with a null rule ends as
// InternalError in the table below.
Classification challengeRule() { return {{"bot/browser", "CHALLENGE"}, nullptr}; }

// No request here carries a cookie, so the verdict rests on the classification and the blocklist
// answer alone.
TEST_F(AdmissionTable, ActionsAndBlocklist) {
  const Classification allow{{"default/allow", "ALLOW"}, nullptr};
  const Classification deny{{"bot/admin", "DENY"}, &rule_};
  const struct {
    const char* name;
    Classification classified;
    // Empty means there is no lookup answer and gives the same verdict as AllGood. Unknown and
    // OpenProxy both count as a listing, which wins over the allow and the deny.
    std::optional<dnsbl::DroneBLResponse> blocklist;
    Outcome outcome;
    Reason reason;
    // Forwarded and listed requests keep their cookie; denials, challenges and internal errors
    // clear it.
    bool clears;
  } cases[] = {
      {"allow", allow, std::nullopt, Outcome::Forward, Reason::Allowed, false},
      {"allow, not listed", allow, dnsbl::DroneBLResponse::AllGood, Outcome::Forward,
       Reason::Allowed, false},
      {"listed before any rule", allow, dnsbl::DroneBLResponse::Unknown, Outcome::Listed,
       Reason::Listed, false},
      {"listed deny rule", deny, dnsbl::DroneBLResponse::OpenProxy, Outcome::Listed, Reason::Listed,
       false},
      {"deny", deny, std::nullopt, Outcome::Deny, Reason::Denied, true},
      {"deny without a rule",
       {{"bot/x", "DENY"}, nullptr},
       std::nullopt,
       Outcome::InternalError,
       Reason::DeniedWithoutRule,
       true},
      {"unknown action",
       {{"bot/x", "deny"}, nullptr},
       std::nullopt,
       Outcome::InternalError,
       Reason::UnknownAction,
       true},
      {"challenge without a cookie", challengeRule(), std::nullopt, Outcome::Challenge,
       Reason::NoCookie, true},
  };
  for (const auto& c : cases) {
    const Verdict v = admit(facts({}), c.classified, {c.blocklist}, kNow, 50);
    EXPECT_EQ(v.outcome, c.outcome) << c.name;
    EXPECT_EQ(v.reason, c.reason) << c.name;
    EXPECT_EQ(v.clear_cookie, c.clears) << c.name;
    EXPECT_EQ(v.checked, c.classified.result) << c.name;
    EXPECT_EQ(v.status, "") << c.name;
  }
  const Verdict denied = admit(facts({}), deny, {}, kNow, 50);
  EXPECT_EQ(denied.rule_hash, *rule_.Hash());
  const Verdict listed = admit(facts({}), allow, {dnsbl::DroneBLResponse::OpenProxy}, kNow, 50);
  EXPECT_EQ(listed.listed, dnsbl::DroneBLResponse::OpenProxy);
  EXPECT_EQ(listed.address, "192.0.2.7");
}

// The rows follow the order of the checks: signature and token times first, then exp against the
// exact instant, then the draw, and only for a screened pass the challenge and the response.
TEST_F(AdmissionTable, PassTokens) {
  // Makes an edit for pass() that drops one claim. The returned lambda copies the pointer, which
  // stays valid because the callers pass string literals.
  const auto without = [](const char* claim) {
    return [claim](boost::json::object& c) { c.erase(claim); };
  };
  const std::string valid = pass();
  // Properly signed, but for the challenge of a client with another User-Agent. Sent with browser
  // facts it passes at draw 99 and fails at draw 0, since the challenge is compared only when the
  // pass is screened.
  const std::string otherClient = testing::SignPass(
      keys_.signer(),
      testing::PassClaims(admission_.ChallengeFor(facts({}, "curl/8.0"), kNow), 5, 5, kNow));
  const struct {
    const char* name;
    std::string cookie;
    // Draws up to 10 are screened, draws from 11 on are not.
    int draw;
    // A valid pass has exp at kNow + 604800 s. At 604800.5 s the token rules still see 604800
    // whole seconds and accept it, and the gate then reports Expired; at 604801 s, tried after the
    // loop, the token rules refuse it first with InvalidToken.
    system_clock::time_point now;
    Reason reason;
  } cases[] = {
      {"garbage", "a.b", 50, kNow, Reason::InvalidToken},
      {"signed by another key", testing::SignPass(*token::GenerateKeyPair(), {{"exp", 2e9}}), 50,
       kNow, Reason::InvalidToken},
      {"exp a second ago", pass([](auto& c) { c["exp"] = c["iat"].as_int64() - 1; }), 50, kNow,
       Reason::InvalidToken},
      {"no exp", pass(without("exp")), 50, kNow, Reason::NoExpiry},
      // The token rules compare whole seconds; the gate compares the instant itself.
      {"half a second past exp", valid, 50, kNow + 604800s + 500ms, Reason::Expired},
      {"at exp", valid, 50, kNow + 604800s, Reason::PassBrief},
      {"draw 11 skips screening", valid, 11, kNow, Reason::PassBrief},
      {"draw 10 is screened", valid, 10, kNow, Reason::PassFull},
      {"draw 0 is screened", valid, 0, kNow, Reason::PassFull},
      {"another client's pass, not screened", otherClient, 99, kNow, Reason::PassBrief},
      {"another client's pass, screened", otherClient, 0, kNow, Reason::InvalidChallenge},
      {"nonce 12.9 hashed as 12", pass([](auto&) {}, 12.9, 12), 0, kNow, Reason::PassFull},
      {"nonce 13, response for 12", pass([](auto&) {}, 13, 12), 0, kNow, Reason::InvalidResponse},
      {"nonce not a number counts as 0", pass([](auto& c) { c["nonce"] = "x"; }, 0, 0), 0, kNow,
       Reason::PassFull},
      {"no response", pass(without("response")), 0, kNow, Reason::InvalidResponse},
      {"response not text", pass([](auto& c) { c["response"] = 1; }), 0, kNow,
       Reason::InvalidResponse},
  };
  for (const auto& c : cases) {
    const Verdict v = admit(facts(c.cookie), challengeRule(), {}, c.now, c.draw);
    EXPECT_EQ(v.reason, c.reason) << c.name;
    // The expected reason settles the rest: the two pass reasons forward and keep the cookie, the
    // others challenge again and clear it.
    const bool passes = c.reason == Reason::PassBrief || c.reason == Reason::PassFull;
    EXPECT_EQ(v.outcome, passes ? Outcome::Forward : Outcome::Challenge) << c.name;
    EXPECT_EQ(v.clear_cookie, !passes) << c.name;
    EXPECT_EQ(v.status, c.reason == Reason::PassBrief  ? "PASS-BRIEF"
                        : c.reason == Reason::PassFull ? "PASS-FULL"
                                                       : "")
        << c.name;
  }
  EXPECT_EQ(admit(facts(pass(without("exp"))), challengeRule(), {}, kNow, 50).claim_type, "<nil>");
  EXPECT_EQ(admit(facts(valid), challengeRule(), {}, kNow + 604801s, 50).reason,
            Reason::InvalidToken);
}

// After a rotation the key file holds the new key first and the old one after it: a pass that
// the old key signed, for the challenge the old key derived, still survives its full re-check.
TEST_F(AdmissionTable, APassOfAnOlderKeyIsReCheckedWithThatKeysChallenge) {
  const token::KeyPair oldKey = *token::GenerateKeyPair(), newKey = *token::GenerateKeyPair();
  const token::KeySet before = token::KeySet::Shared({oldKey});
  // Order matters: the first key derives new challenges, and index 1 then names the old key.
  const token::KeySet after = token::KeySet::Shared({newKey, oldKey});
  const Admission old(before, *challenge::FingerprintsOf(before), 2);
  const Admission rotated(after, *challenge::FingerprintsOf(after), 2);
  const RequestFacts client = facts({});
  const std::string challenge = old.ChallengeFor(client, kNow);
  EXPECT_NE(rotated.ChallengeFor(client, kNow), challenge);  // new challenges: the new key's
  EXPECT_EQ(rotated.ChallengeFor(client, kNow, 1), challenge);

  // Minted through the set that holds the old key alone, so the old key signs it.
  const std::string oldPass =
      *token::MintToken(challenge, 5, *challenge::ExpectedAnswer(challenge, 5), before, kNow);
  // Draw 50 shows that the old signature is still accepted; draw 0 also needs the old key's
  // challenge to be found, since the new key's differs.
  for (int draw : {0, 50}) {
    const Verdict v = rotated.Admit(
        facts(oldPass), challengeRule(), {}, [] { return kNow; }, [draw] { return draw; });
    EXPECT_EQ(v.reason, draw == 0 ? Reason::PassFull : Reason::PassBrief);
  }
}

}  // namespace
}  // namespace quorvin::gate
