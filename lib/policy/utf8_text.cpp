/*
 * Repairs text for the rule expressions, copying only when needed. A first scan finds the earliest
 * bad byte; from there ValidUTF8 rebuilds the text, so "a", 0xFF, "b" becomes "a", U+FFFD, "b".
 * The result may view `scratch`, which must then outlive it unchanged.
 */
#include "lib/policy/utf8_text.hpp"

#include "lib/utils/quote.hpp"

namespace quorvin::policy {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool isInvalid(const utils::Rune& rune) {
  // The width tells a decoding failure from a genuine U+FFFD in the text, which takes three bytes.
  return rune.value == utils::kInvalidRune && rune.width == 1;
}

// Offset of the first byte that is not valid UTF-8, or text.size().
std::size_t firstInvalid(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const utils::Rune rune = utils::DecodeRune(text, pos);
    if (isInvalid(rune)) return pos;
    pos += rune.width;
  }
  return pos;
}

}  // namespace

std::string_view ValidUTF8(std::string_view text, std::string& scratch) {
  std::size_t pos = firstInvalid(text);
  if (pos == text.size()) return text;
  scratch.assign(text.substr(0, pos));
  while (pos < text.size()) {
    const utils::Rune rune = utils::DecodeRune(text, pos);
    if (isInvalid(rune)) {
      scratch += kReplacement;
    } else {
      scratch += text.substr(pos, rune.width);
    }
    pos += rune.width;
  }
  return scratch;
}

}  // namespace quorvin::policy
