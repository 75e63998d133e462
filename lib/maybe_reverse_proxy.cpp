// The gate: every request that no more specific route claims is classified by the policy,
// optionally checked against the blocklist, then forwarded, refused, or challenged.
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "internal/slog/json.hpp"
#include "lib/dnsbl/lookup.hpp"
#include "lib/metrics/families.hpp"
#include "lib/net/cookie.hpp"
#include "lib/request_logger.hpp"
#include "lib/server.hpp"
#include "lib/token/verified_tokens.hpp"
#include "lib/utils/clear_cookie.hpp"
#include "lib/utils/constant_time_equals.hpp"
#include "lib/utils/once_per.hpp"
#include "lib/utils/random_jitter.hpp"
#include "lib/utils/sha256sum.hpp"

namespace quorvin {
namespace {

constexpr std::string_view kPassCookie = "vantral-x-cmd-quorvin-auth";
constexpr std::string_view kInternalError = "Other internal server error (contact the admin)";
// Verified pass tokens per I/O thread: a browser sends the same token on every request.
constexpr std::size_t kVerifiedTokensPerThread = 1024;

// RFC 3339 at whole seconds in the process's local time zone.
std::string localTime(std::int64_t unix) {
  const time_t t = static_cast<time_t>(unix);
  std::tm local{};
  localtime_r(&t, &local);
  std::string out;
  slog::appendRfc3339Nano(out, std::chrono::system_clock::from_time_t(t),
                          std::chrono::seconds(local.tm_gmtoff));
  return out;
}

// A JSON number as a whole number: truncated toward zero, clamped to the 64-bit range.
std::int64_t truncated(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// The JSON type name of a claim, for the log; a marker when the claim is missing.
std::string_view typeName(const boost::json::value* v) {
  if (v == nullptr) return "<nil>";
  switch (v->kind()) {
    case boost::json::kind::string:
      return "string";
    case boost::json::kind::bool_:
      return "bool";
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::object:
      return "object";
    case boost::json::kind::array:
      return "array";
    default:
      return "float64";
  }
}

}  // namespace

std::shared_ptr<const token::Claims> Server::validPass(const net::Request& r,
                                                       const slog::Logger& lg) const {
  const std::optional<std::string_view> cookie = net::FindCookie(r.headers, kPassCookie);
  if (!cookie) {
    lg.Debug("cookie not found", slog::Attr("path", r.path));
    return nullptr;
  }
  const auto now = std::chrono::system_clock::now();
  thread_local token::VerifiedTokens verified(kVerifiedTokensPerThread);
  Result<std::shared_ptr<const token::Claims>> claims = verified.Verify(
      *cookie, keys.pub,
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
  if (!claims) {
    lg.Debug("invalid token", slog::Attr("path", r.path));
    return nullptr;
  }
  const std::optional<double> exp = (*claims)->number("exp");
  if (!exp) {
    lg.Debug("exp is not int64", slog::Attr("ok", false),
             slog::Attr("typeof(exp)", typeName((*claims)->find("exp"))));
    return nullptr;
  }
  const std::int64_t expiry = truncated(*exp);
  if (now > std::chrono::system_clock::time_point(std::chrono::seconds(expiry))) {
    lg.Debug("token has expired", slog::Attr("exp", localTime(expiry)));
    return nullptr;
  }
  return std::move(*claims);
}

net::Task<void> Server::refuse(net::ResponseWriter& w, net::Request& r) {
  utils::ClearCookie(w);
  co_await RenderIndex(w, r);
}

net::Task<void> Server::MaybeReverseProxy(net::ResponseWriter& w, net::Request& r) {
  // Classification and annotation.
  const auto [result, rule] = check(r);
  r.headers.remove_if([](const net::Headers::Field& f) {
    return net::iequals(f.name, "X-Quorvin-Rule") || net::iequals(f.name, "X-Quorvin-Action") ||
           net::iequals(f.name, "X-Quorvin-Status");
  });
  r.headers.add("X-Quorvin-Rule", result.Name);
  r.headers.add("X-Quorvin-Action", result.Rule);
  const slog::Logger lg = RequestLogger(r, result);
  metrics::PolicyResult(result.Name, result.Rule).Increment();

  // Blocklist step.
  // The client's address as the front proxy sent it; the headers do not change in this block.
  // A value that is no address is neither looked up nor remembered: it counts as not listed.
  if (const std::string_view text = r.headers.get("X-Real-Ip"); Policy.DNSBL && !text.empty()) {
    const std::optional<dnsbl::Address> address = dnsbl::ParseAddr(text);
    if (!address) notAnAddress(text);
    auto [answer, known] =
        address ? DNSBLCache.Get(*address) : std::pair(dnsbl::DroneBLResponse::AllGood, true);
    if (!known) answer = co_await lookUpBlocklist(*address, lg);
    if (answer != dnsbl::DroneBLResponse::AllGood) {
      co_await blocklistHit(w, answer, text, lg);
      co_return;
    }
  }

  // Dispatch on the action.
  if (result.Rule == policy::RuleAllow) {
    lg.Debug("allowing traffic to origin (explicit)");
    co_await rp.Serve(w, r);
    co_return;
  }
  if (result.Rule == policy::RuleDeny) {
    co_await deny(w, rule, lg);
    co_return;
  }
  if (result.Rule != policy::RuleChallenge) {
    utils::ClearCookie(w);
    co_await errorPage(w, kInternalError, 500);
    co_return;
  }
  lg.Debug("challenge requested");
  co_await screenPass(w, r, lg);
}

// The steps below are coroutines of their own: the gate's frame, taken on every request, then
// holds none of their temporaries.

net::Task<dnsbl::DroneBLResponse> Server::lookUpBlocklist(dnsbl::Address address,
                                                          const slog::Logger& lg) {
  lg.Debug("looking up ip in dnsbl");
  const dnsbl::LookupResult looked = co_await dnsbl::Lookup(address);
  metrics::DroneBLHit(dnsbl::String(looked.response)).Increment();
  if (looked.error) {
    lg.Error("can't look up ip in dnsbl", slog::Attr("err", looked.error));
    metrics::DroneBLFailure(dnsbl::FailureCause(looked.error)).Increment();
  }
  co_return DNSBLCache.Remember(address, looked);
}

void Server::notAnAddress(std::string_view text) {
  metrics::DroneBLFailure(dnsbl::FailureCause(dnsbl::ErrNotIPAddress)).Increment();
  // Not through the request's logger: that would write the whole value again.
  static utils::OncePer<> perMinute(std::chrono::minutes(1));
  if (!perMinute.Due()) return;
  constexpr std::size_t kShown = 64;
  slog::Default().Error("can't look up ip in dnsbl", slog::Attr("err", dnsbl::ErrNotIPAddress),
                        slog::Attr("x-real-ip", text.substr(0, kShown)),
                        slog::Attr("length", text.size()));
}

net::Task<void> Server::blocklistHit(net::ResponseWriter& w, dnsbl::DroneBLResponse answer,
                                     std::string_view address, const slog::Logger& lg) {
  const std::string_view name = dnsbl::String(answer);
  lg.Info("DNSBL hit", slog::Attr("status", name));
  co_await errorPage(w,
                     "DroneBL reported an entry: " + std::string(name) +
                         ", see https://dronebl.org/lookup?ip=" + std::string(address),
                     200);
}

net::Task<void> Server::deny(net::ResponseWriter& w, const policy::Bot* rule,
                             const slog::Logger& lg) {
  utils::ClearCookie(w);
  lg.Info("explicit deny");
  if (rule == nullptr) {
    lg.Error("rule is nil, cannot calculate checksum");
    co_await errorPage(w, kInternalError, 500);
    co_return;
  }
  Result<std::string> hash = rule->Hash();
  if (!hash) {
    lg.Error("can't calculate checksum of rule", slog::Attr("err", hash.error()));
    co_await errorPage(w, kInternalError, 500);
    co_return;
  }
  lg.Debug("rule hash", slog::Attr("hash", *hash));
  co_await errorPage(w, "Access Denied: error code " + *hash, 200);
}

net::Task<void> Server::screenPass(net::ResponseWriter& w, net::Request& r,
                                   const slog::Logger& lg) {
  const std::shared_ptr<const token::Claims> claims = validPass(r, lg);
  if (!claims) {
    co_await refuse(w, r);
    co_return;
  }
  if (utils::RandomJitter()) {
    r.headers.add("X-Quorvin-Status", "PASS-BRIEF");
    lg.Debug("cookie is not enrolled into secondary screening");
    co_await rp.Serve(w, r);
    co_return;
  }

  // Secondary screening: the token must belong to this client's current challenge.
  const std::string challenge = challengeFor(r);
  if (claims->text("challenge") != std::optional<std::string_view>(challenge)) {
    lg.Debug("invalid challenge", slog::Attr("path", r.path));
    co_await refuse(w, r);
    co_return;
  }
  const std::int64_t nonce = truncated(claims->number("nonce").value_or(0));
  Result<std::string> expected = utils::SHA256sum(challenge + std::to_string(nonce));
  if (!expected) {
    lg.Error("failed to calculate utils.SHA256sum", slog::Attr("path", r.path),
             slog::Attr("err", expected.error()));
    utils::ClearCookie(w);
    co_await net::error(w, expected.error().message(), 500);
    co_return;
  }
  const std::optional<std::string_view> response = claims->text("response");
  if (!response || !utils::ConstantTimeEquals(*response, *expected)) {
    lg.Debug("invalid response", slog::Attr("path", r.path));
    metrics::FailedValidations().Increment();
    co_await refuse(w, r);
    co_return;
  }
  slog::Default().Debug("all checks passed");
  r.headers.add("X-Quorvin-Status", "PASS-FULL");
  co_await rp.Serve(w, r);
}

}  // namespace quorvin
