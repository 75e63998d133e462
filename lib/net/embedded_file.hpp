#pragma once
// One file of a read-only tree compiled into the executable (see scripts/embed.py).
#include <span>
#include <string_view>

namespace quorvin::net {

struct EmbeddedFile {
  // Path inside the tree, '/'-separated, no leading '/': "static/js/main.mjs".
  std::string_view name;
  std::string_view data;
};

using EmbeddedFiles = std::span<const EmbeddedFile>;

}  // namespace quorvin::net
