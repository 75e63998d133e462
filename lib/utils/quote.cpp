#include "lib/utils/quote.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace quorvin::utils {
namespace {

constexpr char kHex[] = "0123456789abcdef";

struct Range {
  char32_t first;
  char32_t last;
};

// Code points above U+007F that are not printable, sorted and disjoint.
constexpr Range kNotPrintable[] = {
    {0x0080, 0x00A0},     // C1 controls, no-break space
    {0x00AD, 0x00AD},     // soft hyphen
    {0x0600, 0x0605},     // Arabic number signs
    {0x061C, 0x061C},     // Arabic letter mark
    {0x06DD, 0x06DD},     // Arabic end of ayah
    {0x070F, 0x070F},     // Syriac abbreviation mark
    {0x0890, 0x0891},     // Arabic pound and piastre marks above
    {0x08E2, 0x08E2},     // Arabic disputed end of ayah
    {0x1680, 0x1680},     // Ogham space mark
    {0x180E, 0x180E},     // Mongolian vowel separator
    {0x2000, 0x200F},     // spaces, zero-width characters, direction marks
    {0x2028, 0x202F},     // line and paragraph separators, embeddings, narrow no-break space
    {0x205F, 0x206F},     // medium space, word joiner, invisible operators, isolates
    {0x3000, 0x3000},     // ideographic space
    {0xD800, 0xF8FF},     // surrogates, private use
    {0xFDD0, 0xFDEF},     // non-characters
    {0xFEFF, 0xFEFF},     // byte order mark
    {0xFFF0, 0xFFFB},     // unassigned, interlinear annotation
    {0x110BD, 0x110BD},   // Kaithi number sign
    {0x110CD, 0x110CD},   // Kaithi number sign above
    {0x13430, 0x1343F},   // Egyptian hieroglyph format controls
    {0x1BCA0, 0x1BCA3},   // shorthand format controls
    {0x1D173, 0x1D17A},   // musical symbol format controls
    {0x40000, 0xDFFFF},   // unassigned planes
    {0xE0000, 0xE00FF},   // tags
    {0xF0000, 0x10FFFF},  // private-use planes
};

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Only a byte that starts no valid sequence decodes to the replacement character with width 1.
bool isInvalid(Rune rune) { return rune.value == kInvalidRune && rune.width == 1; }

void appendHex(std::string& out, std::uint32_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

void appendEscaped(std::string& out, Rune rune, unsigned char firstByte) {
  char32_t r = rune.value;
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (r < ' ' || r == 0x7F || isInvalid(rune)) {
    out += "\\x";
    appendHex(out, firstByte, 2);
  } else if (r < 0x10000) {
    out += "\\u";
    appendHex(out, r, 4);
  } else {
    out += "\\U";
    appendHex(out, r, 8);
  }
}

}  // namespace

Rune DecodeRune(std::string_view text, std::size_t pos) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  unsigned char c0 = at(0);
  if (c0 < 0x80) return {c0, 1};
  std::size_t width;
  char32_t value;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    width = 2, value = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    width = 3, value = c0 & 0x0F;
    if (c0 == 0xE0) low = 0xA0;   // no overlong forms
    if (c0 == 0xED) high = 0x9F;  // no surrogates
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    width = 4, value = c0 & 0x07;
    if (c0 == 0xF0) low = 0x90;   // no overlong forms
    if (c0 == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {kInvalidRune, 1};
  }
  if (pos + width > text.size() || at(1) < low || at(1) > high) return {kInvalidRune, 1};
  for (std::size_t i = 1; i < width; ++i) {
    if (!isContinuation(at(i))) return {kInvalidRune, 1};
    value = (value << 6) | (at(i) & 0x3F);
  }
  return {value, width};
}

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if ((r & 0xFFFE) == 0xFFFE) return false;  // the last two code points of every plane
  auto it = std::upper_bound(std::begin(kNotPrintable), std::end(kNotPrintable), r,
                             [](char32_t v, const Range& range) { return v < range.first; });
  return it == std::begin(kNotPrintable) || r > std::prev(it)->last;
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t pos = 0; pos < text.size();) {
    Rune rune = DecodeRune(text, pos);
    if (rune.value == '"' || rune.value == '\\') {
      out += '\\';
      out += static_cast<char>(rune.value);
    } else if (!isInvalid(rune) && IsPrint(rune.value)) {
      out.append(text.substr(pos, rune.width));
    } else {
      appendEscaped(out, rune, static_cast<unsigned char>(text[pos]));
    }
    pos += rune.width;
  }
  out += '"';
  return out;
}

}  // namespace quorvin::utils
