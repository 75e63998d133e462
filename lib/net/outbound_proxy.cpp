/*
 * Decides which proxy, if any, a request goes through. The constructor parses the two proxy URLs
 * and splits the exception list into lower-case entries; For() picks the URL by scheme and then
 * asks direct() whether the host is exempt. A proxy text that is empty, does not parse or has no
 * host counts as no proxy, so those requests go direct without an error.
 */
#include "lib/net/outbound_proxy.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>
#include <boost/url/parse.hpp>
#include <cstdlib>

#include "lib/net/http_grammar.hpp"

namespace quorvin::net {
namespace {

namespace ip = boost::asio::ip;

std::string environment(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    // A variable set to the empty string counts as unset, so the lower-case name is still tried.
    if (const char* v = std::getenv(name); v != nullptr && *v != '\0') return v;
  }
  return {};
}

std::optional<boost::urls::url> proxy_url(std::string text) {
  if (text.empty()) return std::nullopt;
  if (text.find("://") == std::string::npos) text = "http://" + text;
  auto url = boost::urls::parse_uri(text);
  if (!url || url->host().empty()) return std::nullopt;
  return boost::urls::url(*url);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool in_network(const ip::address& address, std::string_view cidr) {
  boost::system::error_code ec;
  if (address.is_v4()) {
    const auto net = ip::make_network_v4(cidr, ec);
    return !ec &&
           ip::make_network_v4(address.to_v4(), net.prefix_length()).canonical() == net.canonical();
  }
  const auto net = ip::make_network_v6(cidr, ec);
  return !ec &&
         ip::make_network_v6(address.to_v6(), net.prefix_length()).canonical() == net.canonical();
}

}  // namespace

OutboundProxy::OutboundProxy(std::string http_proxy, std::string https_proxy,
                             std::string_view no_proxy)
    : http_(proxy_url(std::move(http_proxy))), https_(proxy_url(std::move(https_proxy))) {
  std::string_view rest = no_proxy;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const auto entry = trim_blanks(rest.substr(0, comma));
    if (!entry.empty()) no_proxy_.push_back(lower(entry));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  }
}

OutboundProxy OutboundProxy::FromEnvironment() {
  return OutboundProxy(environment("HTTP_PROXY", "http_proxy"),
                       environment("HTTPS_PROXY", "https_proxy"),
                       environment("NO_PROXY", "no_proxy"));
}

bool OutboundProxy::direct(std::string_view host_in, unsigned short port) const {
  const std::string host = lower(host_in);
  if (host == "localhost") return true;
  boost::system::error_code ec;
  const auto address = ip::make_address(host, ec);
  // Kept apart because the loop below reuses ec for its own parsing.
  const bool is_ip = !ec;
  if (is_ip && address.is_loopback()) return true;
  for (const std::string& entry : no_proxy_) {
    if (entry == "*") return true;
    if (entry.find('/') != std::string::npos) {
      if (is_ip && in_network(address, entry)) return true;
      continue;
    }
    if (is_ip) {
      // Compared as parsed addresses, so different spellings of one IPv6 address match.
      const auto listed = ip::make_address(entry, ec);
      if (!ec && listed == address) return true;
      continue;
    }
    // A name entry, optionally with a port: "example.com", ".example.com", "*.example.com:8080".
    std::string_view name = entry;
    // An entry with a port applies to that port alone: example.com:8080 is passed over for port
    // 443.
    if (const auto colon = name.rfind(':');
        colon != std::string_view::npos && name.find(']') == std::string_view::npos) {
      if (name.substr(colon + 1) != std::to_string(port)) continue;
      name = name.substr(0, colon);
    }
    // *.example.com becomes .example.com, which matches api.example.com but not example.com
    // itself. A bare example.com matches both, yet not badexample.com, as the character before the
    // suffix must be a dot.
    if (name.starts_with("*.")) name.remove_prefix(1);
    if (name.starts_with(".")) {
      if (host.ends_with(name)) return true;
    } else if (host == name ||
               (host.ends_with(name) && host[host.size() - name.size() - 1] == '.')) {
      return true;
    }
  }
  return false;
}

std::optional<boost::urls::url> OutboundProxy::For(std::string_view scheme, std::string_view host,
                                                   unsigned short port) const {
  const auto& proxy = scheme == "https" ? https_ : http_;
  if (!proxy || direct(host, port)) return std::nullopt;
  return proxy;
}

}  // namespace quorvin::net
