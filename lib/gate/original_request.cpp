/*
 * Rebuilds the request a front proxy is asking about from the headers of its check request. The
 * URI is parsed first, because it fills the path and possibly the host that the later steps test
 * or override. Then come method, host, a short list of copied headers and the client address,
 * while the connection's own details are taken from the check request.
 */
#include "lib/gate/original_request.hpp"

#include <string>

#include "lib/net/path_clean.hpp"
#include "lib/net/request_target.hpp"
#include "lib/utils/quote.hpp"

namespace quorvin::gate {
namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The last entry of the last X-Forwarded-For field: the address the nearest proxy saw.
std::string_view lastForwardedFor(const net::Headers& h) {
  const std::vector<std::string_view> fields = h.values("X-Forwarded-For");
  if (fields.empty()) return {};
  const std::string_view last = fields.back();
  // With "a, b" the text after the last comma is " b", trimmed to "b"; without a comma the whole
  // field is used.
  const auto comma = last.rfind(',');
  return trimmed(comma == std::string_view::npos ? last : last.substr(comma + 1));
}

// The fields of the original request that the gate's phases and its log records read.
bool readLater(std::string_view name) {
  // A header that a later phase starts to read must be added here, or it will be missing under
  // forward auth.
  for (std::string_view read :
       {"User-Agent", "Accept-Language", "Cookie", "X-Real-Ip", "X-Forwarded-For", "Priority"}) {
    if (net::iequals(name, read)) return true;
  }
  return false;
}

std::string_view firstOf(const net::Headers& h, std::string_view a, std::string_view b) {
  const std::string_view value = h.get(a);
  // A first header that is present but empty counts as absent.
  return value.empty() ? h.get(b) : value;
}

}  // namespace

Result<net::Request> OriginalRequest(const net::Request& check) {
  const std::string_view uri = firstOf(check.headers, "X-Forwarded-Uri", "X-Original-URI");
  if (uri.empty()) {
    return Error::New(
        "no X-Forwarded-Uri or X-Original-URI header: the front proxy must send the URI of "
        "the request it asks about");
  }
  net::Request r;
  if (!net::parse_request_target(uri, r) || (!r.path.empty() && r.path[0] != '/')) {
    return Error::New("the original URI " + utils::Quote(uri) +
                      " is neither a path nor an absolute URI");
  }
  if (!net::is_clean_route_path(r.path)) {
    r.path = net::clean_route_path(r.path);
    // The raw path still spells the path as it was before cleaning, so it is dropped once the two
    // differ.
    r.raw_path.clear();
  }
  // The target keeps the URI as it was sent, even when the path was cleaned.
  r.target.assign(uri);
  const std::string_view method = check.headers.get("X-Forwarded-Method");
  r.method.assign(method.empty() ? std::string_view(check.method) : method);
  if (const std::string_view host = check.headers.get("X-Forwarded-Host"); !host.empty()) {
    // Overrides a host that an absolute URI has already set; the check request's own host is used
    // only if neither gave one.
    r.host.assign(host);
  } else if (r.host.empty()) {
    r.host.assign(check.host);
  }
  for (const net::Headers::Field& f : check.headers.fields()) {
    if (readLater(f.name)) r.headers.add(f.name, f.value);
  }
  // Presence is what counts: an X-Real-Ip field that was copied above, even an empty one, is not
  // replaced.
  if (!r.headers.has("X-Real-Ip")) {
    if (const std::string_view address = lastForwardedFor(check.headers); !address.empty()) {
      r.headers.add("X-Real-Ip", address);
    }
  }
  r.remote_addr = check.remote_addr;
  r.version = check.version;
  return r;
}

}  // namespace quorvin::gate
