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

TEST(FindCookie, HeaderNameCaseDoesNotMatter) {
  Headers h;
  h.add("cookie", "auth=lower");
  EXPECT_EQ(FindCookie(h, "auth"), "lower");
}

}  // namespace
}  // namespace quorvin::net
