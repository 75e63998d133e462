#pragma once
// The stylesheet library: its file tree, the address the pages link their stylesheet to, and
// the route that serves it under "/.vantral/x/ornel/".
#include <span>
#include <string>
#include <string_view>

#include "lib/net/embedded_file.hpp"
#include "lib/net/router.hpp"

namespace quorvin::ornel {

inline constexpr std::string_view kPrefix = "/.vantral/x/ornel/";

// ornel.css, ornel.min.css (fonts inlined), static/{geist,podkova,iosevka-curly}.woff2 and
// static/podkova.css.
extern const std::span<const net::EmbeddedFile> Static;

// The stylesheet address for the pages; read-only once FinishURL has run at start.
extern std::string URL;

// "/.vantral/x/ornel/ornel.css?cachebuster=devel" for the development version, else
// "/.vantral/x/ornel/ornel.min.css?cachebuster=<version>". Calling it again gives the same.
void FinishURL(std::string_view version);

// Registers kPrefix → UnchangingCache(StripPrefix(kPrefix, FileServer(tree))) on `mux`.
void Mount(net::Router& mux, std::string_view version);

}  // namespace quorvin::ornel
