#pragma once
// Serving embedded file trees over HTTP.
//
// Every method is answered like GET (HEAD without a body). A file comes with its content type
// (by extension, else sniffed), Content-Length and Accept-Ranges; single and multiple byte
// ranges are honoured, except that a set of more than 16 ranges, or one in which more than two
// overlap or that adds up to more than the file, gets the whole file. Embedded files have no
// modification time: no Last-Modified is sent and conditional requests get the full content.
// Nothing negotiates a content encoding: a ".gz" file is a plain file of type "application/gzip".
//
// Canonical names are enforced with relative 301 redirects that keep the query: a directory
// without its trailing "/" gets it, a file with a trailing "/" loses it, ".../index.html" goes
// to its directory. A directory with an "index.html" serves that file, otherwise a listing.
// Error answers drop Cache-Control, Content-Encoding, Etag, Last-Modified and Content-Length
// that an outer handler may have set, so a 404 is never cached as an asset would be.
#include <string>

#include "lib/net/embedded_tree.hpp"
#include "lib/net/http.hpp"

namespace quorvin::net {

// Serves `tree` at the request's path (cleaned, "/" is the tree's root). The tree must outlive
// the handler.
Handler FileServer(const EmbeddedTree& tree);

// Serves the one file `name` of `tree` whatever the path ("static/robots.txt").
Handler ServeFile(const EmbeddedTree& tree, const std::string& name);

// Removes `prefix` from the request's decoded path and, when it has one, its escaped form, and
// hands `next` a copy of the request with the remainders; the request itself is unchanged.
// 404 "404 page not found" when either form does not start with the prefix.
Handler StripPrefix(std::string prefix, Handler next);

}  // namespace quorvin::net
