#include "lib/net/cookie.hpp"

#include <array>

#include "lib/net/http_grammar.hpp"

namespace quorvin::net {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The cookie value without one pair of surrounding quotes, or nothing when it is malformed.
std::optional<std::string_view> parse_value(std::string_view raw) {
  if (raw.size() > 1 && raw.front() == '"' && raw.back() == '"')
    raw = raw.substr(1, raw.size() - 2);
  // A table look-up a byte: a pass token runs to a few hundred of them.
  static constexpr auto kValid = [] {
    std::array<bool, 256> valid{};
    for (int c = 0x20; c < 0x7F; ++c) valid[c] = c != '"' && c != ';' && c != '\\';
    return valid;
  }();
  bool bad = false;
  for (const char ch : raw) bad |= !kValid[static_cast<unsigned char>(ch)];
  if (bad) return std::nullopt;
  return raw;
}

}  // namespace

std::optional<std::string_view> FindCookie(const Headers& h, std::string_view name) {
  if (!is_token(name)) return std::nullopt;
  for (const Headers::Field& field : h.fields()) {
    if (!iequals(field.name, "Cookie")) continue;
    std::string_view line = field.value;
    while (!line.empty()) {
      const auto semi = line.find(';');
      const std::string_view part = trim(line.substr(0, semi));
      line = semi == std::string_view::npos ? std::string_view{} : line.substr(semi + 1);
      const auto eq = part.find('=');
      if (trim(part.substr(0, eq)) != name) continue;
      const auto value = parse_value(eq == std::string_view::npos ? "" : part.substr(eq + 1));
      if (value) return value;
    }
  }
  return std::nullopt;
}

}  // namespace quorvin::net
