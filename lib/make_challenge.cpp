/*
 * Computes the challenge for the request and replies with it and the difficulty; the handler
 * itself stores nothing.
 */
#include "lib/challenge/make_challenge_body.hpp"
#include "lib/gate_server.hpp"
#include "lib/metrics/families.hpp"
#include "lib/request_logger.hpp"

namespace quorvin {

net::Task<void> Server::MakeChallenge(net::ResponseWriter& w, net::Request& r) {
  const std::string challenge = challengeFor(r);
  const int difficulty = ChallengeDifficulty;
  const slog::Logger lg = RequestLogger(r);
  // No content type of our own: the writer detects "text/plain; charset=utf-8".
  co_await net::reply(w, 200, challenge::MakeChallengeBody(challenge, difficulty));
  // Logged and counted only after the reply, so an exception while sending skips both.
  lg.Debug("made challenge", slog::Attr("challenge", challenge),
           slog::Attr("difficulty", difficulty));
  metrics::ChallengesIssued().Increment();
}

}  // namespace quorvin
