// quorvin: a screening reverse proxy. The start-up sequence, step by step.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cmd/quorvin/command.hpp"
#include "cmd/quorvin/fatal.hpp"
#include "cmd/quorvin/health_check.hpp"
#include "cmd/quorvin/listen_url.hpp"
#include "cmd/quorvin/metrics_server.hpp"
#include "cmd/quorvin/service_notify.hpp"
#include "cmd/quorvin/settings.hpp"
#include "cmd/quorvin/stop_signals.hpp"
#include "internal/options/options.hpp"
#include "internal/slog/init_slog.hpp"
#include "internal/slog/logger.hpp"
#include "lib/gate_server.hpp"
#include "lib/log/text_log.hpp"
#include "lib/metrics/debug_vars.hpp"
#include "lib/metrics/families.hpp"
#include "lib/net/listener.hpp"
#include "lib/net/router.hpp"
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

// The key ids only: which key signs, and which older ones still verify.
void reportKeys(const Server& s, std::string_view keyFile) {
  std::string older;
  for (std::size_t i = 1; i < s.keys.size(); ++i) older += (i > 1 ? "," : "") + s.keys.kid(i);
  slog::Default().Info("signing keys read", slog::Attr("file", keyFile),
                       slog::Attr("signer", s.keys.kid(0)), slog::Attr("verifiers", older));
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

// -check: every problem on standard error, one a line; exit status 1 when there is one.
int check(const options::Options& opts) {
  const std::vector<std::string> problems =
      Problems(opts, [](const char* name) { return std::getenv(name); });
  for (const std::string& problem : problems) std::fprintf(stderr, "%s\n", problem.c_str());
  if (!problems.empty()) return 1;
  std::puts("configuration ok");
  return 0;
}

int run(int argc, char** argv) {
  prepareProcess();

  options::Options opts;
  std::vector<std::string_view> args(argv + 1, argv + argc);
  const Command command = TakeCommand(args);
  if (command == Command::Version) {
    std::printf("quorvin %s\n", std::string(Version).c_str());
    return 0;
  }
  const options::ReadOutcome read =
      options::Read(opts, args, [](const char* name) { return std::getenv(name); });
  if (read.kind != options::ReadOutcome::Kind::Run) {
    read.report();
    return read.exitStatus();
  }
  if (command == Command::Check) return check(opts);
  if (Error err = options::Check(opts)) {
    textlog::print(err.message());  // a plain line: logging is not set up yet
    return 1;
  }

  slog::InitSlog(opts.slogLevel);
  if (Error err = UseDNSServers(std::getenv("QUORVIN_DNS_SERVERS"))) Fatal(err.message());
  const Result<bool> forwardAuth = ForwardAuthWanted(std::getenv("QUORVIN_FORWARD_AUTH"));
  if (!forwardAuth) Fatal(forwardAuth.error().message());
  const Result<std::chrono::seconds> drainLimit = DrainLimit(std::getenv("QUORVIN_DRAIN_SECONDS"));
  if (!drainLimit) Fatal(drainLimit.error().message());

  if (opts.healthcheck) {
    if (Error err = doHealthCheck(opts.metricsBind)) Fatal(err.message());
    return 0;
  }

  // Before the first thread starts, which inherits the mask.
  BlockStopSignals();

  // QUORVIN_SIGNING_KEY_FILE: the keys that replicas and restarts share (README).
  const char* keyFile = std::getenv("QUORVIN_SIGNING_KEY_FILE");
  Result<std::unique_ptr<Server>> built =
      New(opts.target, opts.policyFname, static_cast<int>(opts.challengeDifficulty),
          keyFile == nullptr ? "" : keyFile);
  if (!built) Fatal(built.error().message());
  Server& s = **built;
  if (keyFile != nullptr && *keyFile != '\0') reportKeys(s, keyFile);

  printRuleErrorIDs(s);

  net::Router mux;
  registerRoutes(mux, s, opts.robotsTxt, *forwardAuth);

  if (!opts.metricsBind.empty()) startMetricsServer(opts.metricsBind);

  mux.Handle("/", bound<&Server::MaybeReverseProxy>(s));

  auto listener = net::Listener::Open(opts.bind);
  if (!listener) Fatal(listener.error().message());
  slog::Default().Info("listening", slog::Attr("url", ListenURL(opts.bind)),
                       slog::Attr("difficulty", opts.challengeDifficulty),
                       slog::Attr("serveRobotsTXT", opts.robotsTxt),
                       slog::Attr("target", opts.target), slog::Attr("version", Version));
  StopOnSignals(**listener, *drainLimit);
  NotifyServiceManager("READY=1");
  Error err = (*listener)->Serve(mux.AsHandler());
  Fatal(err.message());
}

}  // namespace
}  // namespace quorvin

int main(int argc, char** argv) { return quorvin::run(argc, argv); }
