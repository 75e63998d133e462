#pragma once
// The web tree: pictures, the solver bundle with its map and compressed copies, the robots file
// and a test clip, served under "/.vantral/x/cmd/quorvin/".
#include <span>
#include <string_view>

#include "lib/net/embedded_file.hpp"
#include "lib/net/router.hpp"

namespace quorvin::web {

inline constexpr std::string_view kStaticPrefix = "/.vantral/x/cmd/quorvin/";

// Files under "static/": robots.txt, img/{happy,pensive,sad}.webp, js/main.mjs{,.map,.br,.gz,
// .zst}, testdata/black.mp4.
extern const std::span<const net::EmbeddedFile> Static;

// Registers kStaticPrefix → UnchangingCache(StripPrefix(kStaticPrefix, FileServer(tree))).
void MountStatic(net::Router& mux, std::string_view version);

// Serves "static/robots.txt" whatever the path; never cached by UnchangingCache.
net::Handler RobotsHandler();

}  // namespace quorvin::web
