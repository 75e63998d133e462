#pragma once
// The tree built from tests/net_files/tree (see CMakeLists.txt).
#include "lib/net/embedded_file.hpp"
#include "lib/net/embedded_tree.hpp"

namespace quorvin::net::test {

extern const EmbeddedFiles NetFilesTree;

inline const EmbeddedTree& test_tree() {
  static const EmbeddedTree tree(NetFilesTree);
  return tree;
}

}  // namespace quorvin::net::test
