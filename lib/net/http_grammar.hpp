#pragma once
// Pieces of HTTP's grammar that several readers of messages share: tokens, the blanks around a
// value, comma-separated lists and hex digits, and the byte-class test of their sixteen-at-a-time
// scans.
#include <array>
#include <cstddef>
#include <string_view>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace quorvin::net {

#ifdef __SSE2__
// Each byte of `x` within [lo, hi] (unsigned), as 0xff.
inline __m128i bytes_in_range(__m128i x, char lo, char hi) {
  return _mm_cmpeq_epi8(_mm_max_epu8(_mm_min_epu8(x, _mm_set1_epi8(hi)), _mm_set1_epi8(lo)), x);
}
#endif

// tchar: letters, digits and "!#$%&'*+-.^_`|~"; a table, as heads test every byte of their
// names against it.
inline constexpr std::array<bool, 256> kTokenChars = [] {
  std::array<bool, 256> token{};
  for (int c = '0'; c <= '9'; ++c) token[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) token[c] = token[c - 'a' + 'A'] = true;
  for (const char c : std::string_view("!#$%&'*+-.^_`|~"))
    token[static_cast<unsigned char>(c)] = true;
  return token;
}();

constexpr bool is_token_char(char c) { return kTokenChars[static_cast<unsigned char>(c)]; }

// A token: one or more token characters.
constexpr bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

// The text without the blanks (spaces and tabs) around it.
constexpr std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// 0 to 15, or -1 for a byte that is not a hex digit.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Calls `each` with every element of a comma-separated list, blanks trimmed and empty ones left
// out; returns how many elements there were, empty ones too.
template <class Each>
std::size_t for_each_element(std::string_view list, Each each) {
  if (list.find(',') == std::string_view::npos) {  // most lists hold one element
    if (const auto element = trim_blanks(list); !element.empty()) each(element);
    return 1;
  }
  for (std::size_t elements = 1;; ++elements) {
    const std::size_t comma = list.find(',');
    if (const auto element = trim_blanks(list.substr(0, comma)); !element.empty()) each(element);
    if (comma == std::string_view::npos) return elements;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace quorvin::net
