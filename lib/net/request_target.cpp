#include "lib/net/request_target.hpp"

#include <boost/url/parse.hpp>

namespace quorvin::net {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes a path carries unescaped: unreserved characters and the sub-delimiters that keep their
// meaning inside a path.
bool path_keeps(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

void split_path_query(std::string_view rest, Request& r, std::string_view& escaped) {
  const auto q = rest.find('?');
  escaped = rest.substr(0, q);
  r.raw_query.assign(q == std::string_view::npos ? std::string_view{} : rest.substr(q + 1));
}

}  // namespace

bool unescape_path(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    if (i + 2 >= in.size()) return false;
    const int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(char(hi * 16 + lo));
    i += 2;
  }
  return true;
}

void escape_path(std::string_view in, std::string& out) {
  static constexpr char digits[] = "0123456789ABCDEF";
  out.clear();
  for (const char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    if (path_keeps(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
}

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
    r.host.assign(url->encoded_host_and_port());
    split_path_query(std::string_view(url->encoded_resource()), r, escaped);
  }
  if (escaped.find('%') == std::string_view::npos) {
    r.path.assign(escaped);
    r.raw_path.clear();
    // Without escapes the default escaping differs only when the path holds bytes it would escape.
    for (const char c : escaped) {
      if (!path_keeps(static_cast<unsigned char>(c))) {
        r.raw_path.assign(escaped);
        break;
      }
    }
    return true;
  }
  if (!unescape_path(escaped, r.path)) return false;
  escape_path(r.path, r.raw_path);
  if (r.raw_path == escaped)
    r.raw_path.clear();
  else
    r.raw_path.assign(escaped);
  return true;
}

}  // namespace quorvin::net
