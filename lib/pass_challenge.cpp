// Checks a solved challenge and rewards it with a pass token in a cookie.

#include <string>

#include "lib/challenge/answer.hpp"
#include "lib/gate_server.hpp"
#include "lib/metrics/families.hpp"
#include "lib/request_logger.hpp"
#include "lib/token/mint_token.hpp"
#include "lib/utils/constant_time_equals.hpp"
#include "lib/utils/parse_float.hpp"
#include "lib/utils/parse_int.hpp"
#include "lib/utils/pass_cookie.hpp"
#include "lib/utils/quote.hpp"
#include "lib/utils/redirect_target.hpp"

namespace quorvin {
namespace {

// Shared by the wrong-hash and the difficulty refusals, so the client gets the same text and 403
// for both; only the debug log tells them apart.
constexpr std::string_view kInvalidResponse = "invalid response";

Error nonceError(std::string_view text, utils::NumError e) {
  return Error::New("parsing " + utils::Quote(text) + ": " + std::string(utils::NumErrorText(e)));
}

}  // namespace

// Each failed step answers through refusePass and returns at once, so a request gets a single
// reply. Missing or unparsable fields give 500, a wrong or too easy answer gives 403.
net::Task<void> Server::PassChallenge(net::ResponseWriter& w, net::Request& r) {
  const slog::Logger lg = RequestLogger(r);

  const std::string nonceText = r.query_value("nonce");
  if (nonceText.empty()) {
    lg.Debug("no nonce");
    co_await refusePass(w, "missing nonce", 500);
    co_return;
  }
  const std::string elapsedText = r.query_value("elapsedTime");
  if (elapsedText.empty()) {
    lg.Debug("no elapsedTime");
    co_await refusePass(w, "missing elapsedTime", 500);
    co_return;
  }
  const Result<double> elapsed = utils::ParseFloat(elapsedText);
  if (!elapsed) {
    lg.Debug("elapsedTime doesn't parse", slog::Attr("err", elapsed.error()));
    co_await refusePass(w, "invalid elapsedTime", 500);
    co_return;
  }
  lg.Info("challenge took", slog::Attr("elapsedTime", *elapsed));
  // Observed before the nonce and the answer are checked, so the metric also holds the times of
  // attempts that are refused further down.
  metrics::TimeTaken().Observe(*elapsed);

  const std::string response = r.query_value("response");
  const std::string redir = r.query_value("redir");
  const std::string challenge = challengeFor(r);

  const utils::ParsedInt nonce = utils::ParseInt(nonceText, 10);
  if (nonce.error != utils::NumError::None) {
    lg.Debug("nonce doesn't parse", slog::Attr("err", nonceError(nonceText, nonce.error)));
    co_await refusePass(w, "invalid nonce", 500);
    co_return;
  }
  // The answer is worked out here from the challenge and the nonce; the client's response is only
  // compared with it.
  const Result<std::string> expected = challenge::ExpectedAnswer(challenge, nonce.value);
  if (!expected) {
    lg.Debug("can't parse shasum", slog::Attr("err", expected.error()));
    co_await refusePass(w, "failed to calculate utils.SHA256sum", 500);
    co_return;
  }
  if (!utils::ConstantTimeEquals(response, *expected)) {
    lg.Debug("hash does not match", slog::Attr("got", response), slog::Attr("want", *expected));
    co_await refusePass(w, kInvalidResponse, 403);
    metrics::FailedValidations().Increment();
    co_return;
  }
  // By now the response equals the computed answer, so the difficulty is judged on a real result.
  // Without the comparison above, a made-up response of the right form could pass.
  if (!challenge::MeetsDifficulty(response, ChallengeDifficulty)) {
    lg.Debug("difficulty check failed", slog::Attr("response", response),
             slog::Attr("difficulty", ChallengeDifficulty));
    co_await refusePass(w, kInvalidResponse, 403);
    // Wrong answers and missed difficulty count as failed validations; missing or malformed fields
    // do not.
    metrics::FailedValidations().Increment();
    co_return;
  }

  // Minted only after both checks. If this fails, no cookie is set and the challenge is not
  // counted as validated.
  const Result<std::string> token = token::MintToken(challenge, nonce.value, response, keys, now());
  if (!token) {
    lg.Error("failed to sign JWT", slog::Attr("err", token.error()));
    co_await refusePass(w, "failed to sign JWT", 500);
    co_return;
  }
  // The cookie and Location travel as headers, so both have to be set before the reply is sent.
  utils::SetPassCookie(w, *token, r);
  metrics::ChallengesValidated().Increment();
  lg.Debug("challenge passed, redirecting to app");
  w.header().set("Location", utils::RedirectTarget(redir));
  co_await net::reply(w, 302, "");
}

}  // namespace quorvin
