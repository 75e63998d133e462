/*
 * Escapes in a single pass, so the ampersands it writes are not escaped again, but "&lt;" in the
 * input becomes "&amp;lt;".
 */
#include "lib/net/html_escape.hpp"

namespace quorvin::net {

std::string html_escape(std::string_view text) {
  std::string out;
  // A lower bound only: replacements make the string grow past it.
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        // UTF-8 multi-byte sequences pass through here intact.
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace quorvin::net
