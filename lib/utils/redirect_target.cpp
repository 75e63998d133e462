#include "lib/utils/redirect_target.hpp"

namespace quorvin::utils {
namespace {

// Keeps printable ASCII (existing escapes included) and escapes everything else, so that no
// control character, blank or non-ASCII byte reaches the Location header.
void appendSafe(std::string& out, std::string_view part) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (unsigned char c : part) {
    if (c > 0x20 && c < 0x7f && c != '"' && c != '<' && c != '>') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
}

}  // namespace

std::string RedirectTarget(std::string_view redir) {
  // The split of RFC 3986 appendix B: [scheme ":"] ["//" authority] path ["?" query] ["#"
  // fragment].
  std::string_view rest = redir;
  std::string_view fragment, query;
  bool hasFragment = false, hasQuery = false;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
    hasFragment = true;
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
    hasQuery = true;
  }
  if (auto colon = rest.find(':'); colon != std::string_view::npos && colon > 0 &&
                                   rest.substr(0, colon).find('/') == std::string_view::npos) {
    rest = rest.substr(colon + 1);
  }
  if (rest.starts_with("//")) {
    auto slash = rest.find('/', 2);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);

  std::string out = "/";
  appendSafe(out, rest);
  if (hasQuery) {
    out += '?';
    appendSafe(out, query);
  }
  if (hasFragment) {
    out += '#';
    appendSafe(out, fragment);
  }
  return out;
}

}  // namespace quorvin::utils
