#include "lib/net/cookie.hpp"

#include <gtest/gtest.h>

namespace quorvin::net {
namespace {

Headers cookies(std::initializer_list<std::string> lines) {
  Headers h;
  h.add("Accept", "*/*");
  for (const std::string& line : lines) h.add("Cookie", line);
  return h;
}

TEST(FindCookie, ReadsTheFirstWellFormedValue) {
  struct Case {
    Headers headers;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {cookies({}), std::nullopt},
      {cookies({"auth=abc.def"}), "abc.def"},
      {cookies({"a=1; auth=tok; b=2"}), "tok"},
      {cookies({"  auth = tok  "}), " tok"},  // blanks after "=" are part of the value
      {cookies({"auth=\"quoted\""}), "quoted"},
      {cookies({"auth=\"\"x\"\""}), std::nullopt},  // only one pair of quotes comes off
      {cookies({"auth=\"half"}), std::nullopt},
      {cookies({"auth=\""}), std::nullopt},  // a lone quote is no pair
      {cookies({"auth="}), ""},
      {cookies({"auth"}), ""},
      {cookies({"Auth=upper"}), std::nullopt},  // names compare exactly
      {cookies({"xauth=1; auth2=2"}), std::nullopt},
      {cookies({"auth=a\\b; auth=second"}), "second"},  // invalid values are skipped
      {cookies({"auth=caf\xC3\xA9", "auth=later"}), "later"},
      {cookies({"auth=a\x7F", "other=1", "auth=b"}), "b"},
      {cookies({"a=1", "auth=from-second-header"}), "from-second-header"},
      {cookies({"auth=first", "auth=second"}), "first"},
      {cookies({"auth=with space,comma"}), "with space,comma"},
      {cookies({";;auth=x;;"}), "x"},
  };
  for (const Case& c : cases) {
    std::string lines;
    for (const auto v : c.headers.values("Cookie")) lines += std::string(v) + " | ";
    EXPECT_EQ(FindCookie(c.headers, "auth"), c.want) << lines;
  }
}

// Values as long as pass tokens are tested sixteen bytes at a time: a byte that may not be in a
// value spoils it wherever it stands, in a block or in the rest (a blank at its very end is
// trimmed off with the pair's).
TEST(FindCookie, LongValuesAreCheckedEveryByte) {
  const std::string token(300, 'a');
  EXPECT_EQ(FindCookie(cookies({"auth=" + token}), "auth"), token);
  EXPECT_EQ(FindCookie(cookies({"auth=\" ~!#$%&'()*+,-./:<=>?@[]^_`{|}\""}), "auth"),
            " ~!#$%&'()*+,-./:<=>?@[]^_`{|}");
  for (const char bad : {'"', '\\', '\x7F', '\x1F', '\t', '\x80', '\xFF'}) {
    for (const std::size_t at : {0, 15, 16, 17, 31, 32, 287, 288, 298}) {
      std::string value = token;
      value[at] = bad;
      EXPECT_EQ(FindCookie(cookies({"auth=" + value, "auth=next"}), "auth"), "next")
          << int(static_cast<unsigned char>(bad)) << " at " << at;
    }
  }
}

TEST(FindCookie, HeaderNameCaseDoesNotMatter) {
  Headers h;
  h.add("cookie", "auth=lower");
  EXPECT_EQ(FindCookie(h, "auth"), "lower");
}

}  // namespace
}  // namespace quorvin::net
