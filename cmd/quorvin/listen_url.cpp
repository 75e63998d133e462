/*
 * Rebuilds a bind address as an http URL, with localhost in place of an empty or wildcard host.
 */
#include "cmd/quorvin/listen_url.hpp"

namespace quorvin {

std::string ListenURL(std::string_view address) {
  // The last colon, because a bracketed IPv6 host such as [::] has colons of its own.
  const std::size_t colon = address.rfind(':');
  std::string_view host = address.substr(0, colon == address.npos ? 0 : colon);
  const std::string_view port = address.substr(host.size());
  if (host.empty() || host == "0.0.0.0" || host == "[::]") host = "localhost";
  return "http://" + std::string(host) + std::string(port);
}

}  // namespace quorvin
