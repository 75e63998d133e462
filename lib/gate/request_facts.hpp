#pragma once
// The first phase of the gate: what a request says about itself that the later phases read.
// Every text is a view into the request, which must outlive the facts and keep its headers
// as they are while the facts are read.
#include <optional>
#include <string_view>

#include "lib/net/http.hpp"

namespace quorvin::gate {

struct RequestFacts {
  std::string_view user_agent;  // first User-Agent, or empty
  std::string_view path;        // the decoded path the policy is matched against
  std::string_view address;     // the client address as the front proxy sent it (X-Real-Ip)
  const net::Headers* headers = nullptr;  // the rest, read only where a pass is screened

  // First Accept-Language, or empty.
  std::string_view acceptLanguage() const;
  // The first well-formed pass cookie.
  std::optional<std::string_view> passCookie() const;
};

RequestFacts FactsOf(const net::Request& r);

}  // namespace quorvin::gate
