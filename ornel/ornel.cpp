/*
 * Builds the stylesheet address with the version in its query, so a new version is a new address
 * to browser caches, and serves the embedded files below the same prefix.
 */
#include "ornel/ornel.hpp"

#include "internal/unchanging_cache.hpp"
#include "lib/net/embedded_tree.hpp"
#include "lib/net/file_server.hpp"

namespace quorvin::ornel {

std::string URL = std::string(kPrefix) + "ornel.css";

void FinishURL(std::string_view version) {
  URL = std::string(kPrefix) + (version == "devel" ? "ornel.css" : "ornel.min.css");
  URL += "?cachebuster=";
  URL += version;
}

void Mount(net::Router& mux, std::string_view version) {
  // Static, so the tree is still there after Mount returns.
  static const net::EmbeddedTree tree(Static);
  mux.Handle(std::string(kPrefix),
             internal::UnchangingCache(
                 net::StripPrefix(std::string(kPrefix), net::FileServer(tree)), version));
}

}  // namespace quorvin::ornel
