/*
 * Checks percent-encoding in both directions and how a request uses it. The decoders and the
 * default path escaping are tested first on bare strings. Later tests build requests and read the
 * escaped path and query values from them, which depend on the same rules: a raw path is stored
 * only when escaping the decoded one would not reproduce it.
 */
#include "lib/net/url_escape.hpp"

#include <gtest/gtest.h>

#include "lib/net/http.hpp"
#include "lib/net/recorder.hpp"

namespace quorvin::net {
namespace {

TEST(UrlEscape, DecodesPathsAndQueries) {
  struct Case {
    std::string_view in;
    bool ok;
    std::string_view path;   // percent_decode_path
    std::string_view query;  // percent_decode_query
  };
  // The decoders differ on "+", which is a blank in a query but itself in a path. An escape that
  // is cut short or has a non-hex digit fails the whole string.
  const Case cases[] = {
      {"/a%2Fb", true, "/a/b", "/a/b"},
      {"a+b%20c", true, "a+b c", "a b c"},
      {"%e2%82%AC", true, "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"%", false, "", ""},
      {"ab%4", false, "", ""},
      {"%zz", false, "", ""},
      {"%4g", false, "", ""},
  };
  for (const Case& c : cases) {
    std::string path, query;
    EXPECT_EQ(percent_decode_path(c.in, path), c.ok) << c.in;
    EXPECT_EQ(percent_decode_query(c.in, query), c.ok) << c.in;
    // After a failure the output strings are left unchecked, so callers should not rely on them.
    if (c.ok) {
      EXPECT_EQ(path, c.path) << c.in;
      EXPECT_EQ(query, c.query) << c.in;
    }
  }
}

TEST(UrlEscape, DefaultPathEscaping) {
  EXPECT_EQ(default_escape_path("/a-b_c.d~/$&+,:;=@"), "/a-b_c.d~/$&+,:;=@");
  // Left bare, "?" and "#" would end the path and "%" would start an escape.
  EXPECT_EQ(default_escape_path("/a b?c#d%e"), "/a%20b%3Fc%23d%25e");
  EXPECT_EQ(default_escape_path("/!'()*[]"), "/%21%27%28%29%2A%5B%5D");
  EXPECT_EQ(default_escape_path("/\xE2\x82\xAC\x01"), "/%E2%82%AC%01");
}

TEST(UrlEscape, RawPathKeptOnlyWhenDefaultEscapingDiffers) {
  struct Case {
    std::string_view escaped;
    std::string_view path;
    std::string_view raw;
  };
  // "/a%2db" decodes to "/a-b", which escapes to itself and not to the input, so the raw form is
  // kept. "/a%20b" comes back unchanged, so raw stays empty.
  const Case cases[] = {
      {"/plain/path", "/plain/path", ""},
      {"/a%20b", "/a b", ""},        // the default escaping gives it back
      {"/a%2Fb", "/a/b", "/a%2Fb"},  // an escaped slash must survive
      {"/a%2db", "/a-b", "/a%2db"},  // needless escape
      {"/a%3fb", "/a?b", "/a%3fb"},  // lower-case digits
      {"/it's", "/it's", "/it's"},   // left unescaped by the client
      {"/%E2%82%AC", "/\xE2\x82\xAC", ""},
  };
  for (const Case& c : cases) {
    // The old contents show that both outputs are replaced, and that raw is cleared when it is not
    // needed.
    std::string path = "old", raw = "old";
    ASSERT_TRUE(decode_request_path(c.escaped, path, raw)) << c.escaped;
    EXPECT_EQ(path, c.path) << c.escaped;
    EXPECT_EQ(raw, c.raw) << c.escaped;
  }
  std::string path, raw;
  EXPECT_FALSE(decode_request_path("/a%2", path, raw));
}

TEST(UrlEscape, EscapedPathOfRequest) {
  Request r = make_request("GET", "/a%2Fb%20c");
  EXPECT_EQ(r.escaped_path(), "/a%2Fb%20c");
  // The stored "/a%2Fb%20c" decodes to "/a/b c", which no longer equals path, so the new path is
  // escaped instead.
  r.path = "/changed";  // raw_path no longer describes path
  EXPECT_EQ(r.escaped_path(), "/changed");
  r = make_request("GET", "/x%20y");
  EXPECT_EQ(r.raw_path, "");
  EXPECT_EQ(r.escaped_path(), "/x%20y");
}

TEST(UrlEscape, QueryValue) {
  const Request r =
      make_request("GET", "/t?err=%3Cb%3E+bold&err=second&bad=%zz&a;b=1&empty=&flag&k=v%");
  EXPECT_EQ(r.query_value("err"), "<b> bold");  // first value, decoded
  EXPECT_EQ(r.query_value("bad"), "");          // malformed escape: pair dropped
  EXPECT_EQ(r.query_value("a"), "");            // ";" is no separator: pair dropped
  // An empty result does not tell an empty value from a missing or dropped pair.
  EXPECT_EQ(r.query_value("empty"), "");
  EXPECT_EQ(r.query_value("missing"), "");
  // Keys are decoded before they are compared.
  EXPECT_EQ(make_request("GET", "/t?a%20b=1").query_value("a b"), "1");
  EXPECT_EQ(make_request("GET", "/t?x=1&x=2").query_value("x"), "1");
  // The malformed first pair is skipped, so the search goes on to the second.
  EXPECT_EQ(make_request("GET", "/t?x=%zz&x=2").query_value("x"), "2");
}

}  // namespace
}  // namespace quorvin::net
