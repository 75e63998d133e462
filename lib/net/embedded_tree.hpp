#pragma once
// A read-only file tree over the files compiled into the executable. Names are '/'-separated
// without a leading '/'; "." is the root. Directories are implied by the file paths:
// "static/js/main.mjs" implies "static" and "static/js".
#include <string_view>
#include <vector>

#include "lib/net/embedded_file.hpp"

namespace quorvin::net {

class EmbeddedTree {
 public:
  struct Entry {
    std::string_view name;  // last segment only
    bool directory;
  };

  // `files` must outlive the tree (embedded trees live as long as the process).
  explicit EmbeddedTree(EmbeddedFiles files);

  // The file called `name`, or null (also for directories).
  const EmbeddedFile* file(std::string_view name) const;
  bool is_directory(std::string_view name) const;
  // The entries directly inside a directory, sorted by name; empty for a name that is no
  // directory.
  std::vector<Entry> list(std::string_view directory) const;

 private:
  std::vector<const EmbeddedFile*> files_;     // sorted by name
  std::vector<std::string_view> directories_;  // sorted, "." included
};

}  // namespace quorvin::net
