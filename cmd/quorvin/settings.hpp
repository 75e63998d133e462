#pragma once
// What start-up reads beside the eight options, and the checks of `-check`.
#include <chrono>
#include <string>
#include <vector>

#include "internal/options/options.hpp"
#include "lib/errors/errors.hpp"

namespace quorvin {

// Above this many leading zero digits no browser solves a challenge in useful time: each step
// multiplies the work by 16, and 8 already takes a desktop minutes.
inline constexpr std::int64_t kMaxSolvableDifficulty = 8;

// QUORVIN_DRAIN_SECONDS: how long a stop waits for requests in flight; 30 when unset or empty.
Result<std::chrono::seconds> DrainLimit(const char* text);

// QUORVIN_DNS_SERVERS ("host:port,..."): DNS servers for the blocklist lookups in place of
// those of /etc/resolv.conf, for operators who run their own and for tests.
Error UseDNSServers(const char* servers);

// QUORVIN_FORWARD_AUTH (a boolean, as the flags take them): the forward-auth check endpoint
// for a front proxy (nginx auth_request, Caddy forward_auth, Traefik ForwardAuth). Off when
// unset or empty.
Result<bool> ForwardAuthWanted(const char* value);

// Every problem start-up would meet with these options and this environment, in the order it
// would meet them (the options' values, the environment's settings, then the target and the
// policy as the gate server is built), one message each; empty when it would serve. Opens no
// listener.
std::vector<std::string> Problems(const options::Options& opts, const options::Getenv& getenv);

}  // namespace quorvin
