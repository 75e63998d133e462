#pragma once
// The first phase of the gate: what a request says about itself that the later phases read.
// Every text is a view into the request, which must outlive the facts and keep its headers
// as they are while the facts are read.
#include <optional>
#include <string_view>

#include "lib/net/http.hpp"
#include "lib/utils/ip_address.hpp"

namespace quorvin::gate {

struct RequestFacts {
  std::string_view user_agent;  // first User-Agent, or empty
  std::string_view path;        // the decoded path the policy is matched against
  std::string_view address;     // the client address as the front proxy sent it (X-Real-Ip)
  // That address read as IPv4 or IPv6, once for every phase that reads it: when asked for and
  // it parses.
  std::optional<utils::IPAddress> parsed_address;
  const net::Headers* headers = nullptr;  // the rest, read only where a pass is screened

  // First Accept-Language, or empty.
  std::string_view acceptLanguage() const;
  // The first well-formed pass cookie.
  std::optional<std::string_view> passCookie() const;
};

// `readAddress`: parse the address too (the rules over networks and the blocklist read it).
RequestFacts FactsOf(const net::Request& r, bool readAddress = false);

}  // namespace quorvin::gate
