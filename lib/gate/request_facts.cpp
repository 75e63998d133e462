/*
 * Gathers views of the request's fields without copying their text, and defers the language and
 * cookie lookups until they are called for.
 */
#include "lib/gate/request_facts.hpp"

#include "lib/net/cookie.hpp"
#include "lib/utils/pass_cookie.hpp"

namespace quorvin::gate {

std::string_view RequestFacts::acceptLanguage() const {
  return headers == nullptr ? std::string_view() : headers->get("Accept-Language");
}

std::optional<std::string_view> RequestFacts::passCookie() const {
  // Facts built without headers act as if no cookie was sent.
  if (headers == nullptr) return std::nullopt;
  return net::FindCookie(*headers, utils::kPassCookieName);
}

RequestFacts FactsOf(const net::Request& r, bool readAddress) {
  RequestFacts facts{.user_agent = r.headers.get("User-Agent"),
                     .path = r.path,
                     .address = r.headers.get("X-Real-Ip"),
                     .headers = &r.headers};
  // Parsing is skipped unless asked for, and for an empty address.
  if (readAddress && !facts.address.empty()) facts.parsed_address = utils::ParseAddr(facts.address);
  return facts;
}

}  // namespace quorvin::gate
