/*
 * Checks the lexical handling of slash-separated paths: general cleaning, the variant for routes,
 * and the last element of a path. Inputs and results are plain strings, and each table row stands
 * alone. General cleaning keeps relative paths relative and drops a trailing slash, while the
 * route form is rooted and keeps it.
 */
#include "lib/net/path_clean.hpp"

#include <gtest/gtest.h>

namespace quorvin::net {
namespace {

TEST(PathClean, LikeLexicalCleaning) {
  // A ".." cancels the name before it; with none left it stays in a relative path and vanishes at
  // the root. In "abc/def/../../../ghi/jkl/../../../mno" each run of three cancels two names and
  // leaves one "..", giving "../../mno".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "."},
      {"abc", "abc"},
      {"abc/def", "abc/def"},
      {".", "."},
      {"..", ".."},
      {"../..", "../.."},
      {"../../abc", "../../abc"},
      {"/abc", "/abc"},
      {"/", "/"},
      {"abc/", "abc"},
      {"/abc/def/", "/abc/def"},
      {"abc//def//ghi", "abc/def/ghi"},
      {"//abc", "/abc"},
      {"///abc///", "/abc"},
      {"abc/./def", "abc/def"},
      {"/./abc/def", "/abc/def"},
      {"abc/.", "abc"},
      {"abc/def/ghi/../jkl", "abc/def/jkl"},
      {"abc/def/../ghi/../jkl", "abc/jkl"},
      {"abc/def/..", "abc"},
      {"abc/def/../..", "."},
      {"/abc/def/../..", "/"},
      {"abc/def/../../..", ".."},
      {"/abc/def/../../..", "/"},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      {"/../abc", "/abc"},
      {"abc/./../def", "def"},
      {"abc//./../def", "def"},
      {"abc/../../././../def", "../../def"},
      {"/..a/b..", "/..a/b.."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(path_clean(in), want) << in;
}

TEST(PathClean, RoutePathsKeepTheirTrailingSlash) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "/"},           {"a/b", "/a/b"},   {"/a/b/", "/a/b/"},     {"//x", "/x"},
      {"/a//b/", "/a/b/"}, {"/a/../b", "/b"}, {"/a/./", "/a/"},       {"/a/..", "/"},
      {"/..", "/"},        {"/.", "/"},       {"/x/.../", "/x/.../"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(clean_route_path(in), want) << in;
    // The check must agree with the cleaner: a path is clean exactly when cleaning leaves it
    // unchanged.
    EXPECT_EQ(is_clean_route_path(in), in == want) << in;
  }
}

TEST(PathClean, Base) {
  // Trailing slashes are dropped before the last element is taken; an empty path gives "." and one
  // of slashes alone gives "/".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "."}, {"/", "/"}, {"///", "/"}, {"/a/b", "b"}, {"/a/b/", "b"}, {"x", "x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(path_base(in), want) << in;
}

}  // namespace
}  // namespace quorvin::net
