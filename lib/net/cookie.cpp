#include "lib/net/cookie.hpp"

#include <algorithm>

namespace quorvin::net {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_token_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool valid_value_byte(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return c >= 0x20 && c < 0x7F && c != '"' && c != ';' && c != '\\';
}

// The cookie value without one pair of surrounding quotes, or nothing when it is malformed.
std::optional<std::string_view> parse_value(std::string_view raw) {
  if (raw.size() > 1 && raw.front() == '"' && raw.back() == '"')
    raw = raw.substr(1, raw.size() - 2);
  if (!std::all_of(raw.begin(), raw.end(), valid_value_byte)) return std::nullopt;
  return raw;
}

}  // namespace

std::optional<std::string> FindCookie(const Headers& h, std::string_view name) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), is_token_char)) return std::nullopt;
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
      if (value) return std::string(*value);
    }
  }
  return std::nullopt;
}

}  // namespace quorvin::net
