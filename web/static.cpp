/*
 * Serves the embedded web tree from one shared index, built on first use, both under the
 * version-cached prefix and through a robots handler that bypasses that caching.
 */
#include "web/static.hpp"

#include "internal/unchanging_cache.hpp"
#include "lib/net/embedded_tree.hpp"
#include "lib/net/file_server.hpp"

namespace quorvin::web {
namespace {

const net::EmbeddedTree& Tree() {
  static const net::EmbeddedTree tree(Static);
  return tree;
}

}  // namespace

void MountStatic(net::Router& mux, std::string_view version) {
  // With the prefix stripped, "/.vantral/x/cmd/quorvin/static/js/main.mjs" matches the embedded
  // name "static/js/main.mjs".
  mux.Handle(std::string(kStaticPrefix),
             internal::UnchangingCache(
                 net::StripPrefix(std::string(kStaticPrefix), net::FileServer(Tree())), version));
}

net::Handler RobotsHandler() { return net::ServeFile(Tree(), "static/robots.txt"); }

}  // namespace quorvin::web
