#include <string>

#include "lib/net/http.hpp"
#include "lib/net/url_escape.hpp"

namespace quorvin::net {

std::string Request::escaped_path() const {
  // raw_path counts only while it still decodes to path (a handler may have changed path alone).
  if (!raw_path.empty() && valid_escaped_path(raw_path)) {
    std::string decoded;
    if (percent_decode_path(raw_path, decoded) && decoded == path) return raw_path;
  }
  return default_escape_path(path);
}

std::string Request::query_value(std::string_view name) const {
  std::string key, value;
  std::string_view rest = raw_query;
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    // A ";" is no separator; such pairs are dropped rather than guessed at.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const auto eq = pair.find('=');
    if (!percent_decode_query(pair.substr(0, eq), key) || key != name) continue;
    const std::string_view raw_value =
        eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    if (percent_decode_query(raw_value, value)) return value;
  }
  return {};
}

}  // namespace quorvin::net
