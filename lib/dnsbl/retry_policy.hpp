#pragma once
// How long the system's resolver waits for a DNS server before it gives up. c-ares reads only
// its own "retrans:"/"retry:" words, so the C library's "timeout:"/"attempts:" are read here and
// handed to each channel: a dead server then delays a lookup as long as it would delay the
// system resolver, no longer.
#include <chrono>
#include <string_view>

namespace quorvin::dnsbl {

struct RetryPolicy {
  std::chrono::seconds timeout{5};  // wait for the first round; each further round doubles it
  int attempts = 2;                 // rounds over all servers
};

// The words of resolv.conf's "options" lines, then those of RES_OPTIONS, the later winning, with
// the C library's limits (timeout at most 30 s, attempts at most 5). Values below one count as
// one: the C library waits at least a second per try, and a lookup makes at least one try.
RetryPolicy ParseRetryPolicy(std::string_view resolvConf, std::string_view resOptions);

// ParseRetryPolicy of /etc/resolv.conf and the environment's RES_OPTIONS.
RetryPolicy SystemRetryPolicy();

}  // namespace quorvin::dnsbl
