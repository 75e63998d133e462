// The inline executor: the gate in front of the target, forwarding what it admits through the
// reverse proxy and answering everything else itself.
#include "lib/gate/decision_headers.hpp"
#include "lib/gate_server.hpp"

namespace quorvin {

net::Task<void> Server::MaybeReverseProxy(net::ResponseWriter& w, net::Request& r) {
  return gate(w, r, &Server::proxyInline);
}

net::Task<void> Server::proxyInline(net::ResponseWriter& w, net::Request& r,
                                    const gate::Verdict& v) {
  if (v.outcome != gate::Outcome::Forward) return serveVerdictPage(w, v, {200, 200, 200});
  gate::RemoveDecisionHeaders(r.headers);
  gate::AddDecisionHeaders(r.headers, v);
  return seams_.forward(w, r);
}

}  // namespace quorvin
