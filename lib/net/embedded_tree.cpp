/*
 * Turns a flat list of files into a tree that can be searched and listed. The constructor derives
 * the directories from the file paths and sorts both indexes, which the binary searches of the
 * lookups depend on. The indexes point into the given files and their names, so those must outlive
 * the tree.
 */
#include "lib/net/embedded_tree.hpp"

#include <algorithm>

namespace quorvin::net {

EmbeddedTree::EmbeddedTree(EmbeddedFiles files) {
  // The root exists even when there are no files.
  directories_.emplace_back(".");
  for (const EmbeddedFile& f : files) {
    files_.push_back(&f);
    for (auto slash = f.name.find('/'); slash != std::string_view::npos;
         slash = f.name.find('/', slash + 1)) {
      // "static/js/main.mjs" adds "static" and "static/js"; files sharing a directory add it
      // again, hence the unique step after sorting.
      directories_.push_back(f.name.substr(0, slash));
    }
  }
  std::sort(files_.begin(), files_.end(),
            [](const EmbeddedFile* a, const EmbeddedFile* b) { return a->name < b->name; });
  std::sort(directories_.begin(), directories_.end());
  directories_.erase(std::unique(directories_.begin(), directories_.end()), directories_.end());
}

const EmbeddedFile* EmbeddedTree::file(std::string_view name) const {
  const auto it =
      std::lower_bound(files_.begin(), files_.end(), name,
                       [](const EmbeddedFile* f, std::string_view n) { return f->name < n; });
  // lower_bound stops at the first name not below the wanted one, so a missing name can land on
  // another file.
  return it != files_.end() && (*it)->name == name ? *it : nullptr;
}

bool EmbeddedTree::is_directory(std::string_view name) const {
  return std::binary_search(directories_.begin(), directories_.end(), name);
}

std::vector<EmbeddedTree::Entry> EmbeddedTree::list(std::string_view directory) const {
  std::vector<Entry> entries;
  if (!is_directory(directory)) return entries;
  // Every file below the directory contributes its first segment after the directory's name.
  const std::size_t skip = directory == "." ? 0 : directory.size() + 1;
  for (const EmbeddedFile* f : files_) {
    // The slash test keeps "js" from listing "json/a", and the size test before it keeps the index
    // in range.
    if (skip != 0 &&
        !(f->name.size() > skip && f->name.starts_with(directory) && f->name[skip - 1] == '/')) {
      continue;
    }
    const std::string_view rest = f->name.substr(skip);
    const auto slash = rest.find('/');
    // For "static", the rest "js/main.mjs" gives the directory "js"; without a slash the whole
    // rest is a file.
    entries.push_back({rest.substr(0, slash), slash != std::string_view::npos});
  }
  // A directory shows up once per file inside it, and file order is not entry order: the file
  // "a.txt" sorts before "a/x", the entry "a" before "a.txt".
  const auto by_name = [](const Entry& a, const Entry& b) { return a.name < b.name; };
  std::sort(entries.begin(), entries.end(), by_name);
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const Entry& a, const Entry& b) { return a.name == b.name; }),
                entries.end());
  return entries;
}

}  // namespace quorvin::net
