/*
 * Splits the target at its "?" and decodes the path; a false return may leave raw_query and host
 * already overwritten.
 */
#include "lib/net/request_target.hpp"

#include <boost/url/parse.hpp>

#include "lib/net/url_escape.hpp"

namespace quorvin::net {
namespace {

void split_path_query(std::string_view rest, Request& r, std::string_view& escaped) {
  const auto q = rest.find('?');
  // The first "?" splits: "/a?x=1?y" gives "/a" and "x=1?y".
  escaped = rest.substr(0, q);
  r.raw_query.assign(q == std::string_view::npos ? std::string_view{} : rest.substr(q + 1));
}

}  // namespace

bool parse_request_target(std::string_view target, Request& r) {
  std::string_view escaped;
  if (!target.empty() && target[0] == '/') {
    split_path_query(target, r, escaped);
  } else if (target == "*") {
    escaped = target;
    r.raw_query.clear();
  } else {
    auto url = boost::urls::parse_absolute_uri(target);
    if (!url || !url->has_authority()) return false;
    // RequestParser keeps a host set here over the Host field.
    r.host.assign(url->encoded_host_and_port());
    split_path_query(std::string_view(url->encoded_resource()), r, escaped);
  }
  return decode_request_path(escaped, r.path, r.raw_path);
}

}  // namespace quorvin::net
