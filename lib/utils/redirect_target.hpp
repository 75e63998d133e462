#pragma once
// Where pass-challenge sends the browser: always a place on this site.
#include <string>
#include <string_view>

namespace quorvin::utils {

// `redir` read as a URL reference with its scheme and authority dropped: "/", then its path
// without leading "/" and "\" characters, then its query and fragment with their separators.
// Bytes that may not stand in a Location header are percent-encoded.
std::string RedirectTarget(std::string_view redir);

}  // namespace quorvin::utils
