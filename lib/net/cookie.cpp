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

// Printable ASCII but the quote, the semicolon and the backslash. A pass token runs to a few
// hundred bytes: they are tested sixteen at a time, the rest by a table.
bool all_cookie_octets(std::string_view raw) {
  const char* p = raw.data();
  const char* const end = p + raw.size();
#ifdef __SSE2__
  for (; end - p >= 16; p += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i excluded = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8(';'))),
        _mm_cmpeq_epi8(x, _mm_set1_epi8('\\')));
    if (_mm_movemask_epi8(_mm_andnot_si128(excluded, bytes_in_range(x, 0x20, 0x7e))) != 0xffff)
      return false;
  }
#endif
  static constexpr auto kValid = [] {
    std::array<bool, 256> valid{};
    for (int c = 0x20; c < 0x7F; ++c) valid[c] = c != '"' && c != ';' && c != '\\';
    return valid;
  }();
  bool bad = false;
  for (; p != end; ++p) bad |= !kValid[static_cast<unsigned char>(*p)];
  return !bad;
}

// The cookie value without one pair of surrounding quotes, or nothing when it is malformed.
std::optional<std::string_view> parse_value(std::string_view raw) {
  if (raw.size() > 1 && raw.front() == '"' && raw.back() == '"')
    raw = raw.substr(1, raw.size() - 2);
  if (!all_cookie_octets(raw)) return std::nullopt;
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
