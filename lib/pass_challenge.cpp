// Checks a solved challenge and rewards it with a pass token in a cookie.

#include <chrono>
#include <string>

#include "lib/metrics/families.hpp"
#include "lib/redirect_target.hpp"
#include "lib/request_logger.hpp"
#include "lib/server.hpp"
#include "lib/token/mint_token.hpp"
#include "lib/utils/clear_cookie.hpp"
#include "lib/utils/constant_time_equals.hpp"
#include "lib/utils/parse_float.hpp"
#include "lib/utils/parse_int.hpp"
#include "lib/utils/pass_cookie.hpp"
#include "lib/utils/quote.hpp"
#include "lib/utils/sha256sum.hpp"

namespace quorvin {
namespace {

constexpr std::string_view kInvalidResponse = "invalid response";

Error nonceError(std::string_view text, utils::NumError e) {
  return Error::New("parsing " + utils::Quote(text) + ": " + std::string(utils::NumErrorText(e)));
}

bool leadingZeros(std::string_view hash, int count) {
  if (count <= 0) return true;
  if (hash.size() < static_cast<std::size_t>(count)) return false;
  return hash.find_first_not_of('0') >= static_cast<std::size_t>(count);
}

}  // namespace

net::Task<void> Server::PassChallenge(net::ResponseWriter& w, net::Request& r) {
  const slog::Logger lg = RequestLogger(r);

  const std::string nonceText = r.query_value("nonce");
  if (nonceText.empty()) {
    utils::ClearCookie(w);
    lg.Debug("no nonce");
    co_await errorPage(w, "missing nonce", 500);
    co_return;
  }
  const std::string elapsedText = r.query_value("elapsedTime");
  if (elapsedText.empty()) {
    utils::ClearCookie(w);
    lg.Debug("no elapsedTime");
    co_await errorPage(w, "missing elapsedTime", 500);
    co_return;
  }
  const Result<double> elapsed = utils::ParseFloat(elapsedText);
  if (!elapsed) {
    utils::ClearCookie(w);
    lg.Debug("elapsedTime doesn't parse", slog::Attr("err", elapsed.error()));
    co_await errorPage(w, "invalid elapsedTime", 500);
    co_return;
  }
  lg.Info("challenge took", slog::Attr("elapsedTime", *elapsed));
  metrics::TimeTaken().Observe(*elapsed);

  const std::string response = r.query_value("response");
  const std::string redir = r.query_value("redir");
  const std::string challenge = challengeFor(r);

  const utils::ParsedInt nonce = utils::ParseInt(nonceText, 10);
  if (nonce.error != utils::NumError::None) {
    utils::ClearCookie(w);
    lg.Debug("nonce doesn't parse", slog::Attr("err", nonceError(nonceText, nonce.error)));
    co_await errorPage(w, "invalid nonce", 500);
    co_return;
  }
  const Result<std::string> expected = utils::SHA256sum(challenge + std::to_string(nonce.value));
  if (!expected) {
    utils::ClearCookie(w);
    lg.Debug("can't parse shasum", slog::Attr("err", expected.error()));
    co_await errorPage(w, "failed to calculate utils.SHA256sum", 500);
    co_return;
  }
  if (!utils::ConstantTimeEquals(response, *expected)) {
    utils::ClearCookie(w);
    lg.Debug("hash does not match", slog::Attr("got", response), slog::Attr("want", *expected));
    co_await errorPage(w, kInvalidResponse, 403);
    metrics::FailedValidations().Increment();
    co_return;
  }
  if (!leadingZeros(response, ChallengeDifficulty)) {
    utils::ClearCookie(w);
    lg.Debug("difficulty check failed", slog::Attr("response", response),
             slog::Attr("difficulty", ChallengeDifficulty));
    co_await errorPage(w, kInvalidResponse, 403);
    metrics::FailedValidations().Increment();
    co_return;
  }

  const Result<std::string> token =
      token::MintToken(challenge, nonce.value, response, keys, std::chrono::system_clock::now());
  if (!token) {
    lg.Error("failed to sign JWT", slog::Attr("err", token.error()));
    utils::ClearCookie(w);
    co_await errorPage(w, "failed to sign JWT", 500);
    co_return;
  }
  utils::SetPassCookie(w, *token);
  metrics::ChallengesValidated().Increment();
  lg.Debug("challenge passed, redirecting to app");
  w.header().set("Location", RedirectTarget(redir));
  co_await net::reply(w, 302, "");
}

}  // namespace quorvin
