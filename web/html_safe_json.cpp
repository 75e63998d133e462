/*
 * Writes text as a quoted JSON literal in one pass over its bytes, escaping those that could end
 * the string or the script element around it and copying the rest, UTF-8 included, unchanged.
 */
#include "web/html_safe_json.hpp"

namespace quorvin::web {

namespace {

void AppendUnicodeEscape(std::string& out, unsigned code) {
  static constexpr char hex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += hex[(code >> shift) & 0xf];
}

}  // namespace

void AppendHTMLSafeJSON(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and wrongly count as below 0x20.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      AppendUnicodeEscape(out, c);
    } else if (c == 0xe2 && text.substr(i + 1, 1) == "\x80" && i + 2 < text.size() &&
               (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
      // U+2028 and U+2029 end lines in older JavaScript parsers.
      AppendUnicodeEscape(out, text[i + 2] == '\xa8' ? 0x2028 : 0x2029);
      // Skips two of the three bytes; the loop's own step skips the last.
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

}  // namespace quorvin::web
