#pragma once
// Quoting of text the way %q writes it: printable characters kept, everything else escaped, so
// that any byte string, valid UTF-8 or not, becomes one readable line.
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvin::utils {

// A code point decoded from UTF-8 and the number of bytes it took. An invalid or truncated
// sequence, an overlong form or an encoded surrogate yields kInvalidRune with width 1, so that
// decoding always advances by at least one byte.
struct Rune {
  char32_t value;
  std::size_t width;
};
inline constexpr char32_t kInvalidRune = 0xFFFD;

// Decodes the code point that starts at `pos` (pos < text.size()).
Rune DecodeRune(std::string_view text, std::size_t pos);

// True for letters, marks, numbers, punctuation, symbols and the ASCII space; false for
// controls, other spaces, line and paragraph separators, format characters, private-use code
// points and non-characters.
bool IsPrint(char32_t r);

// `text` in double quotes with \" \\ \a \b \f \n \r \t \v, \xHH for other control bytes, DEL and
// bytes that are not valid UTF-8, \uHHHH or \UHHHHHHHH for code points that are not printable.
std::string Quote(std::string_view text);

}  // namespace quorvin::utils
