#include "lib/utils/quote.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvin::utils {
namespace {

TEST(Quote, EscapesLikePercentQ) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"a \"b\" \\c", R"("a \"b\" \\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"<&>'`", R"("<&>'`")"},
      // Printable non-ASCII text stays as it is, including a real U+FFFD.
      {"héllo 日本 😀 \xef\xbf\xbd", "\"héllo 日本 😀 \xef\xbf\xbd\""},
      // C1 control, no-break space, soft hyphen, zero-width space, line and paragraph
      // separators, byte order mark, a non-character.
      {"\xc2\x85\xc2\xa0\xc2\xad\xe2\x80\x8b\xe2\x80\xa8\xe2\x80\xa9\xef\xbb\xbf\xef\xbf\xbf",
       R"("\u0085\u00a0\u00ad\u200b\u2028\u2029\ufeff\uffff")"},
      // Outside the basic plane: a private-use code point and a tag character.
      {"\xf3\xb0\x80\x80\xf3\xa0\x80\x81", R"("\U000f0000\U000e0001")"},
      // Invalid UTF-8, byte by byte: stray continuation, overlong, surrogate, truncated,
      // above U+10FFFF, and a lead byte followed by ASCII.
      {"\x80", R"("\x80")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"a\xe2\x82", R"("a\xe2\x82")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"\xe2\x82x", R"("\xe2\x82x")"},
      {"\xff", R"("\xff")"},
  };
  for (const Case& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

TEST(DecodeRune, ReturnsCodePointAndWidth) {
  struct Case {
    std::string in;
    char32_t value;
    std::size_t width;
  };
  const Case cases[] = {
      {"A", U'A', 1},
      {"\xc3\xa9", U'é', 2},
      {"\xe2\x82\xac", U'€', 3},
      {"\xf0\x9f\x98\x80", U'😀', 4},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      {"\xe0\x80\x80", kInvalidRune, 1},  // overlong
      {"\xf0\x80\x80\x80", kInvalidRune, 1},
      {"\xc3", kInvalidRune, 1},
  };
  for (const Case& c : cases) {
    Rune r = DecodeRune(c.in, 0);
    EXPECT_EQ(r.value, c.value) << Quote(c.in);
    EXPECT_EQ(r.width, c.width) << Quote(c.in);
  }
}

}  // namespace
}  // namespace quorvin::utils
