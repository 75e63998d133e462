#pragma once
// Content types by file name and by content (detect_content_type, declared in http.hpp).
#include <string_view>

namespace quorvin::net {

// The type for the extension of a file name (".css" gives "text/css; charset=utf-8"; upper
// case extensions are found too), or the empty text when the extension is unknown.
std::string_view content_type_by_extension(std::string_view name);

}  // namespace quorvin::net
