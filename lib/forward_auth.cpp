// The forward-auth executor: a front proxy (nginx auth_request, Caddy forward_auth, Traefik
// ForwardAuth) asks about a request it holds and forwards it itself when the answer is 2xx.
// Any other answer goes back to the client as it is: the challenge page with 401, the deny and
// blocklist pages with 403. nginx drops that answer and asks again for the page; it marks the
// second ask "X-Quorvin-Repeat: 1", so that the decision is logged and counted once.
#include "lib/gate/decision_headers.hpp"
#include "lib/gate/original_request.hpp"
#include "lib/gate_server.hpp"
#include "lib/request_logger.hpp"

namespace quorvin {

net::Task<void> Server::ForwardAuth(net::ResponseWriter& w, net::Request& r) {
  Result<net::Request> original = gate::OriginalRequest(r);
  if (!original) {
    // A front proxy that sends no URI must not be taken for one whose requests all pass.
    RequestLogger(r).Info("forward-auth check refused", slog::Attr("err", original.error()));
    co_await net::error(w, original.error().message(), 400);
    co_return;
  }
  const bool repeated = r.headers.get("X-Quorvin-Repeat") == "1";
  co_await gate(w, *original, &Server::answerFrontProxy, !repeated);
}

net::Task<void> Server::answerFrontProxy(net::ResponseWriter& w, net::Request&,
                                         const gate::Verdict& v) {
  if (v.outcome != gate::Outcome::Forward) return serveVerdictPage(w, v, {401, 403, 403});
  gate::AddDecisionHeaders(w.header(), v);
  return net::reply(w, 200, "");
}

}  // namespace quorvin
