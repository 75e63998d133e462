// quorvin: a screening reverse proxy. The start-up sequence, step by step.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cmd/quorvin/fatal.hpp"
#include "cmd/quorvin/health_check.hpp"
#include "cmd/quorvin/metrics_server.hpp"
#include "internal/options/options.hpp"
#include "internal/slog/init_slog.hpp"
#include "internal/slog/logger.hpp"
#include "lib/dnsbl/resolver.hpp"
#include "lib/metrics/debug_vars.hpp"
#include "lib/metrics/families.hpp"
#include "lib/net/router.hpp"
#include "lib/net/server.hpp"
#include "lib/server.hpp"
#include "ornel/ornel.hpp"
#include "version.hpp"
#include "web/static.hpp"

namespace quorvin {
namespace {

// Before the options: the metric families, the stylesheet library on the default route table,
// and the diagnostic route beside it.
void prepareProcess() {
  metrics::RegisterMetrics();
  ornel::FinishURL(Version);
  ornel::Mount(net::Router::Default(), Version);
  net::Router::Default().Handle("GET /debug/vars", metrics::DebugVarsHandler());
}

// QUORVIN_DNS_SERVERS ("host:port,..."): DNS servers for the blocklist lookups in place of
// those of /etc/resolv.conf, for operators who run their own and for tests.
void useDNSServers(const char* servers) {
  if (servers == nullptr || *servers == '\0') return;
  if (Error err = dnsbl::SetDefaultResolverOptions({.servers = servers})) {
    Fatal("invalid QUORVIN_DNS_SERVERS: " + err.message());
  }
}

// QUORVIN_FORWARD_AUTH (a boolean, as the flags take them): the forward-auth check endpoint
// for a front proxy (nginx auth_request, Caddy forward_auth, Traefik ForwardAuth). Off when
// unset or empty.
bool forwardAuthWanted(const char* value) {
  const std::string_view v = value == nullptr ? "" : value;
  for (std::string_view yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (v == yes) return true;
  }
  for (std::string_view no : {"", "0", "f", "F", "false", "FALSE", "False"}) {
    if (v == no) return false;
  }
  Fatal("invalid QUORVIN_FORWARD_AUTH " + std::string(v) +
        ": want a boolean such as true or false");
}

// The checksums of the DENY rules, so that an operator can map a code a client reports back to
// its rule.
void printRuleErrorIDs(const Server& s) {
  std::string block = "Rule error IDs:\n";
  for (const policy::Bot& bot : s.Policy.Bots) {
    if (bot.Action != policy::RuleDeny) continue;
    Result<std::string> hash = bot.Hash();
    if (!hash)
      Fatal("can't calculate checksum of rule " + bot.Name + ": " + hash.error().message());
    block += "* " + bot.Name + ": " + *hash + "\n";
  }
  block += "\n";
  std::fputs(block.c_str(), stdout);
  std::fflush(stdout);  // seen at once by an operator watching a pipe
}

template <net::Task<void> (Server::*Method)(net::ResponseWriter&, net::Request&)>
net::Handler bound(Server& s) {
  return [&s](net::ResponseWriter& w, net::Request& r) { return (s.*Method)(w, r); };
}

void registerRoutes(net::Router& mux, Server& s, bool robotsTxt, bool forwardAuth) {
  ornel::Mount(mux, Version);
  web::MountStatic(mux, Version);
  mux.Handle("POST /.vantral/x/cmd/quorvin/api/make-challenge", bound<&Server::MakeChallenge>(s));
  mux.Handle("GET /.vantral/x/cmd/quorvin/api/pass-challenge", bound<&Server::PassChallenge>(s));
  mux.Handle("GET /.vantral/x/cmd/quorvin/api/test-error", bound<&Server::TestError>(s));
  if (forwardAuth) mux.Handle("/.vantral/x/cmd/quorvin/api/check", bound<&Server::ForwardAuth>(s));
  if (robotsTxt) {
    mux.Handle("/robots.txt", web::RobotsHandler());
    mux.Handle("/.well-known/robots.txt", web::RobotsHandler());
  }
}

int run(int argc, char** argv) {
  prepareProcess();

  options::Options opts;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const options::ReadOutcome read =
      options::Read(opts, args, [](const char* name) { return std::getenv(name); });
  if (read.kind != options::ReadOutcome::Kind::Run) {
    read.report();
    return read.exitStatus();
  }
  if (Error err = options::Check(opts)) Fatal(err.message());

  slog::InitSlog(opts.slogLevel);
  useDNSServers(std::getenv("QUORVIN_DNS_SERVERS"));
  const bool forwardAuth = forwardAuthWanted(std::getenv("QUORVIN_FORWARD_AUTH"));

  if (opts.healthcheck) {
    if (Error err = doHealthCheck(opts.metricsBind)) Fatal(err.message());
    return 0;
  }

  Result<std::unique_ptr<Server>> built =
      New(opts.target, opts.policyFname, static_cast<int>(opts.challengeDifficulty));
  if (!built) Fatal(built.error().message());
  Server& s = **built;

  printRuleErrorIDs(s);

  net::Router mux;
  registerRoutes(mux, s, opts.robotsTxt, forwardAuth);

  if (!opts.metricsBind.empty()) std::thread(metricsServer, opts.metricsBind).detach();

  mux.Handle("/", bound<&Server::MaybeReverseProxy>(s));

  slog::Default().Info("listening", slog::Attr("url", "http://localhost" + opts.bind),
                       slog::Attr("difficulty", opts.challengeDifficulty),
                       slog::Attr("serveRobotsTXT", opts.robotsTxt),
                       slog::Attr("target", opts.target), slog::Attr("version", Version));

  Error err = net::Serve(opts.bind, mux.AsHandler());
  Fatal(err.message());
}

}  // namespace
}  // namespace quorvin

int main(int argc, char** argv) { return quorvin::run(argc, argv); }
