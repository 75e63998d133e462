#pragma once
// JSON text for the pages' version element.
#include <string>
#include <string_view>

namespace quorvin::web {

// Appends `text` as a JSON string literal that is safe inside an HTML script element:
// < > & as \u003c \u003e \u0026, U+2028 and U+2029 as \u2028 and \u2029.
void AppendHTMLSafeJSON(std::string& out, std::string_view text);

}  // namespace quorvin::web
