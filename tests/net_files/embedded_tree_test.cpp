/*
 * Checks how a flat list of embedded files is seen as a directory tree. Directories are not stored
 * but follow from the slashes in file names, and lookups take names without a leading or trailing
 * slash, with "." for the root.
 */
#include "lib/net/embedded_tree.hpp"

#include <gtest/gtest.h>

#include "tests/net_files/test_tree.hpp"

namespace quorvin::net {
namespace {

std::string listing(const EmbeddedTree& tree, std::string_view dir) {
  std::string out;
  for (const auto& e : tree.list(dir)) out += std::string(e.name) + (e.directory ? "/ " : " ");
  return out;
}

TEST(EmbeddedTree, FilesAndImpliedDirectories) {
  const EmbeddedTree& tree = test::test_tree();
  ASSERT_NE(tree.file("static/js/main.mjs"), nullptr);
  EXPECT_EQ(tree.file("static/js/main.mjs")->data, "console.log(\"main\");\n");
  // A directory has no file entry, and a name without its extension finds nothing.
  EXPECT_EQ(tree.file("static/js"), nullptr);
  EXPECT_EQ(tree.file("static/js/main"), nullptr);
  EXPECT_EQ(tree.file("/static/js/main.mjs"), nullptr);

  for (const char* dir : {".", "static", "static/js", "static/img", "docs"}) {
    EXPECT_TRUE(tree.is_directory(dir)) << dir;
  }
  // "stat" is a mere prefix of "static", so matching has to stop at a slash.
  for (const char* not_dir : {"", "stat", "static/js/main.mjs", "static/", "js"}) {
    EXPECT_FALSE(tree.is_directory(not_dir)) << not_dir;
  }
}

TEST(EmbeddedTree, ListsEntriesSortedOnce) {
  const EmbeddedTree& tree = test::test_tree();
  EXPECT_EQ(listing(tree, "."), "docs/ odd:name&.txt ornel.css static/ ");
  EXPECT_EQ(listing(tree, "static"), "img/ js/ robots.txt ");
  EXPECT_EQ(listing(tree, "static/js"), "main.mjs main.mjs.gz ");
  EXPECT_EQ(listing(tree, "static/js/main.mjs"), "");
  EXPECT_EQ(listing(tree, "nothing"), "");

  // File order differs from entry order: "a.txt" < "a/x" but "a" < "a.txt".
  const EmbeddedFile files[] = {{"b", "1"}, {"a/x", "2"}, {"a.txt", "3"}, {"a/y/z", "4"}};
  // "a/x" and "a/y/z" both imply "a", which is listed once; "y" exists only through "a/y/z".
  const EmbeddedTree small(files);
  EXPECT_EQ(listing(small, "."), "a/ a.txt b ");
  EXPECT_EQ(listing(small, "a"), "x y/ ");
}

}  // namespace
}  // namespace quorvin::net
