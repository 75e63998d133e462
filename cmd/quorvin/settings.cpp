/*
 * Turns the text of environment variables into start-up settings and gathers configuration errors
 * for a check run. The readers accept a null pointer as an unset variable, and their errors name
 * the setting at fault. Problems runs them with the option checks, then builds a gate server,
 * carrying on after a failure so that one run reports several mistakes.
 */
#include "cmd/quorvin/settings.hpp"

#include <netdb.h>

#include <charconv>

#include "internal/slog/level.hpp"
#include "lib/dnsbl/resolver.hpp"
#include "lib/gate_server.hpp"

namespace quorvin {
namespace {

constexpr std::chrono::seconds kDefaultDrain{30};

// "host:port" as the listeners read it: an empty address is port 80, the port a number or a
// service name.
Error checkAddress(std::string_view option, std::string_view address) {
  if (address.empty()) return {};
  const std::string context = "-" + std::string(option) + " \"" + std::string(address) + "\": ";
  // The last colon marks the port, so "[::1]:8923" gives 8923 and the colons of the IPv6 address
  // stay in the host part.
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return Error::New(context + "missing port (host:port)");
  const std::string port(address.substr(colon + 1));
  unsigned number = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  // Only text that is digits to its end counts as a number. "80x" stops at the x and is looked up
  // as a service name instead; 65536 parses but fails the range test.
  const bool numeric = ec == std::errc() && end == port.data() + port.size();
  if ((numeric && number > 65535) || (!numeric && getservbyname(port.c_str(), "tcp") == nullptr))
    return Error::New(context + "unknown port \"" + port + "\"");
  return {};
}

}  // namespace

Result<std::chrono::seconds> DrainLimit(const char* text) {
  if (text == nullptr || *text == '\0') return kDefaultDrain;
  const std::string_view value(text);
  std::int64_t seconds = -1;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  // The end test refuses units, as "30s" stops at the s. "-5" parses and fails the sign test; "0"
  // passes.
  if (ec != std::errc() || end != value.data() + value.size() || seconds < 0)
    return Error::New("invalid QUORVIN_DRAIN_SECONDS \"" + std::string(value) +
                      "\": want a whole number of seconds, 0 or more");
  return std::chrono::seconds(seconds);
}

Result<bool> ForwardAuthWanted(const char* value) {
  const std::string_view v = value == nullptr ? "" : value;
  // Matched exactly, case included: "True" is accepted, "tRUE" and "yes" reach the error.
  for (std::string_view yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (v == yes) return true;
  }
  for (std::string_view no : {"", "0", "f", "F", "false", "FALSE", "False"}) {
    if (v == no) return false;
  }
  return Error::New("invalid QUORVIN_FORWARD_AUTH " + std::string(v) +
                    ": want a boolean such as true or false");
}

Error UseDNSServers(const char* servers) {
  if (servers == nullptr || *servers == '\0') return {};
  if (Error err = dnsbl::SetDefaultResolverOptions({.servers = servers}))
    return Error::Wrap("invalid QUORVIN_DNS_SERVERS", err);
  return {};
}

std::vector<std::string> Problems(const options::Options& opts, const options::Getenv& getenv) {
  std::vector<std::string> problems;
  auto note = [&problems](const Error& err) {
    if (err) problems.push_back(err.message());
  };
  if (Result<slog::Level> level = slog::ParseLevel(opts.slogLevel); !level)
    note(Error::Wrap("-slog-level", level.error()));
  // The difficulty ceiling is tried only when options::Check passes, so the two together add at
  // most one message. 8 passes, 9 does not.
  if (Error err = options::Check(opts)) {
    note(err);
  } else if (opts.challengeDifficulty > kMaxSolvableDifficulty) {
    note(Error::New("-difficulty " + std::to_string(opts.challengeDifficulty) + ": must be 0 to " +
                    std::to_string(kMaxSolvableDifficulty) +
                    "; each step multiplies a browser's work by 16, and above 8 no browser "
                    "solves the challenge in useful time"));
  }
  note(checkAddress("bind", opts.bind));
  note(checkAddress("metrics-bind", opts.metricsBind));
  if (auto forwardAuth = ForwardAuthWanted(getenv("QUORVIN_FORWARD_AUTH")); !forwardAuth)
    note(forwardAuth.error());
  if (auto drain = DrainLimit(getenv("QUORVIN_DRAIN_SECONDS")); !drain) note(drain.error());
  // This check also has an effect: a valid list becomes the default resolver's options before New
  // runs.
  note(UseDNSServers(getenv("QUORVIN_DNS_SERVERS")));
  // The keys apart from the server, so that a bad key file hides no policy problem.
  if (const char* keyFile = getenv("QUORVIN_SIGNING_KEY_FILE"); keyFile != nullptr) {
    if (Result<token::KeySet> keys = LoadKeys(keyFile); !keys) note(keys.error());
  }
  // Building the server is itself the test of target and policy; the result is dropped on return.
  Result<std::unique_ptr<Server>> built =
      New(opts.target, opts.policyFname, static_cast<int>(opts.challengeDifficulty));
  if (!built) note(built.error());
  return problems;
}

}  // namespace quorvin
