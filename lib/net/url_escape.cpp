/*
 * Converts paths and query parts between percent-encoded and decoded form. Both decoders share
 * decode and differ only in how they read "+". The escaper, the shortcut in decode_request_path
 * and valid_escaped_path share the byte set of path_keeps, so a change to it affects all three.
 */
#include "lib/net/url_escape.hpp"

#include "lib/net/http_grammar.hpp"

namespace quorvin::net {
namespace {

// Bytes the default escaping leaves alone. The path is handled as a whole, so "/" and the
// segment delimiters ";" and "," stay too; only "?" of the reserved set must be escaped.
bool path_keeps(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-_.~$&+,/:;=@").find(char(c)) != std::string_view::npos;
}

bool decode(std::string_view in, std::string& out, bool plus_is_blank) {
  out.clear();
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '+' && plus_is_blank) {
      out.push_back(' ');
    } else if (c != '%') {
      out.push_back(c);
    } else {
      // Two digits must follow: for "%4", i is 0 and the size 2, so 0 + 2 >= 2 rejects it. out
      // then keeps what was decoded before.
      if (i + 2 >= in.size()) return false;
      const int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out.push_back(char(hi * 16 + lo));
      i += 2;
    }
  }
  return true;
}

}  // namespace

bool percent_decode_path(std::string_view in, std::string& out) { return decode(in, out, false); }

bool percent_decode_query(std::string_view in, std::string& out) { return decode(in, out, true); }

void default_escape_path(std::string_view in, std::string& out) {
  static constexpr char digits[] = "0123456789ABCDEF";
  out.clear();
  out.reserve(in.size());
  for (const char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    if (path_keeps(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // c is unsigned, so the shift stays within 0 to 15 for high bytes too: 0xE9 gives "E9".
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
}

std::string default_escape_path(std::string_view in) {
  std::string out;
  default_escape_path(in, out);
  return out;
}

bool decode_request_path(std::string_view escaped, std::string& path, std::string& raw_path) {
  // escaped must not view into path or raw_path, since both are overwritten while it is still
  // needed.
  raw_path.clear();
  bool plain = true;  // nothing to decode and nothing the default escaping would change
  for (const char c : escaped) {
    if (!path_keeps(static_cast<unsigned char>(c))) {
      plain = false;
      break;
    }
  }
  if (plain) {
    path.assign(escaped);
    return true;
  }
  if (!percent_decode_path(escaped, path)) return false;
  // raw_path is scratch space here. "/a%20b" decodes to "/a b" and escapes back unchanged, so it
  // is cleared; "/%7Ea" comes back as "/~a", so the client's form is kept.
  default_escape_path(path, raw_path);
  if (raw_path == escaped) {
    raw_path.clear();
  } else {
    raw_path.assign(escaped);
  }
  return true;
}

bool valid_escaped_path(std::string_view raw) {
  for (const char c : raw) {
    // "%" passes without a look at the digits after it; percent_decode_path checks those.
    const bool extra = std::string_view("!'()*[]%").find(c) != std::string_view::npos;
    if (!extra && !path_keeps(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace quorvin::net
