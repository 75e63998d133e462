/*
 * Picks a media type in two independent ways: by the last extension of a name, looked up in a
 * fixed table, or by the first bytes of a body. The second way runs a chain that stops at the
 * first hit: HTML tags, the XML opening, one signature table, the MP4 check, a second table and
 * finally a text test. Order therefore decides wherever two tests could accept the same bytes. The
 * results are views of string literals, so they outlive the argument they were derived from.
 */
#include "lib/net/content_type.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "lib/net/http.hpp"

namespace quorvin::net {
namespace {

// Extensions are stored in lower case with their dot, because the lookup lower-cases the name's
// extension and then compares it whole.
struct ExtensionType {
  std::string_view extension;
  std::string_view type;
};

// A fixed table, so that answers do not depend on the host's type database.
constexpr std::array<ExtensionType, 27> extension_types{{
    {".avif", "image/avif"},
    {".br", "application/octet-stream"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".gz", "application/gzip"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/x-icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".mp4", "video/mp4"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".webm", "video/webm"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xml", "text/xml; charset=utf-8"},
    {".zst", "application/zstd"},
}};

// --- Sniffing: the first matching signature of the list decides. ---

constexpr std::size_t sniff_length = 512;

// The blanks skipped before the HTML and XML tests. is_text accepts each of them, so skipping them
// cannot change its verdict.
bool is_ws(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\x0C' || c == '\r' || c == ' ';
}

// An HTML tag opening, matched without regard to case and followed by a blank or ">".
bool html_tag(std::string_view data, std::string_view tag) {
  // The extra byte is the one read after the tag: data that ends right after "<html" is not taken
  // as HTML.
  if (data.size() < tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    unsigned char d = data[i];
    const unsigned char t = tag[i];
    // Clearing bit 0x20 turns "h" (0x68) into "H" (0x48). It is done only where the tag has a
    // letter, as it would also turn "<" (0x3C) into 0x1C and break the match.
    if (t >= 'A' && t <= 'Z') d &= 0xDF;
    if (d != t) return false;
  }
  const char next = data[tag.size()];
  return next == ' ' || next == '>';
}

// Letters must be upper case here, since html_tag folds the data and not the tag. Short entries do
// not catch longer tags: "<B" fails on "<body>" because an "o" follows it.
constexpr std::array<std::string_view, 17> html_tags{"<!DOCTYPE HTML",
                                                     "<HTML",
                                                     "<HEAD",
                                                     "<SCRIPT",
                                                     "<IFRAME",
                                                     "<H1",
                                                     "<DIV",
                                                     "<FONT",
                                                     "<TABLE",
                                                     "<A",
                                                     "<STYLE",
                                                     "<TITLE",
                                                     "<B",
                                                     "<BODY",
                                                     "<BR",
                                                     "<P",
                                                     "<!--"};

// A prefix of the data, compared exactly or, with a mask, after masking each byte.
struct Signature {
  // When set, it must be at least as long as the pattern, because matches() indexes both with the
  // same position.
  std::string_view mask;  // empty: exact
  // A pattern holding a zero byte needs the sv suffix: a view made from a plain literal ends at
  // its first zero byte and would match on a shorter prefix.
  std::string_view pattern;
  std::string_view type;
};

bool matches(std::string_view data, const Signature& s) {
  if (s.mask.empty()) return data.starts_with(s.pattern);
  // Ignored bytes count too: the "WAVE" pattern needs 12 bytes of data although only 8 of them are
  // compared.
  if (data.size() < s.pattern.size()) return false;
  for (std::size_t i = 0; i < s.pattern.size(); ++i) {
    // Only the data is masked, so a pattern must be zero wherever its mask is; otherwise it could
    // never match.
    const auto masked = static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(s.mask[i]);
    if (masked != static_cast<unsigned char>(s.pattern[i])) return false;
  }
  return true;
}

// An empty result means that nothing matched, which works because each entry names a type.
template <std::size_t N>
std::string_view first_match(std::string_view data, const std::array<Signature, N>& list) {
  for (const Signature& s : list) {
    if (matches(data, s)) return s.type;
  }
  return {};
}

using namespace std::string_view_literals;

// Signatures after the HTML and XML ones up to the video types, in order.
const std::array<Signature, 20> before_mp4{{
    {"", "%PDF-", "application/pdf"},
    {"", "%!PS-Adobe-", "application/postscript"},
    {"\xFF\xFF\x00\x00"sv, "\xFE\xFF\x00\x00"sv, "text/plain; charset=utf-16be"},
    {"\xFF\xFF\x00\x00"sv, "\xFF\xFE\x00\x00"sv, "text/plain; charset=utf-16le"},
    {"\xFF\xFF\xFF\x00"sv, "\xEF\xBB\xBF\x00"sv, "text/plain; charset=utf-8"},
    {"", "\x00\x00\x01\x00"sv, "image/x-icon"},
    {"", "\x00\x00\x02\x00"sv, "image/x-icon"},
    {"", "BM", "image/bmp"},
    {"", "GIF87a", "image/gif"},
    {"", "GIF89a", "image/gif"},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WEBPVP"sv,
     "image/webp"},
    {"", "\x89PNG\x0D\x0A\x1A\x0A", "image/png"},
    {"", "\xFF\xD8\xFF", "image/jpeg"},
    {"\xFF\xFF\xFF\xFF"sv, ".snd", "audio/basic"},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "FORM\x00\x00\x00\x00"
     "AIFF"sv,
     "audio/aiff"},
    {"\xFF\xFF\xFF"sv, "ID3", "audio/mpeg"},
    {"\xFF\xFF\xFF\xFF\xFF"sv, "OggS\x00"sv, "application/ogg"},
    {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "MThd\x00\x00\x00\x06"sv, "audio/midi"},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "RIFF\x00\x00\x00\x00"
     "AVI "sv,
     "video/avi"},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WAVE"sv,
     "audio/wave"},
}};

// Tried after is_mp4, because the entry with the mostly zero mask looks only at two bytes further
// into the data and would claim an MP4 file that happens to hold "LP" there.
const std::array<Signature, 13> after_mp4{{
    {"", "\x1A\x45\xDF\xA3", "video/webm"},
    {"\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
     "application/vnd.ms-fontobject"},
    {"", "\x00\x01\x00\x00"sv, "font/ttf"},
    {"", "OTTO", "font/otf"},
    {"", "ttcf", "font/collection"},
    {"", "wOFF", "font/woff"},
    {"", "wOF2", "font/woff2"},
    {"", "\x1F\x8B\x08", "application/x-gzip"},
    {"", "PK\x03\x04", "application/zip"},
    {"", "Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"},
    {"", "Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"},
    {"", "\x00\x61\x73\x6D"sv, "application/wasm"},
}};

// An ISO base media file whose "ftyp" box names an "mp4" brand (the major brand's version
// field is skipped).
bool is_mp4(std::string_view data) {
  // Eight bytes of box header and four of major brand; the fixed offsets read below rely on them.
  if (data.size() < 12) return false;
  const auto byte = [&](std::size_t i) {
    return std::uint32_t(static_cast<unsigned char>(data[i]));
  };
  // The box size is big-endian: 00 00 00 18 gives 24, and the loop then looks at offsets 8, 16 and
  // 20.
  const std::uint32_t box = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
  // The whole box must lie within the data, already cut to 512 bytes by detect_content_type, and
  // be a multiple of 4, so that the loop's reads stay inside it. A size of 0, 4 or 8 passes here
  // but leaves the loop nothing to check.
  if (data.size() < box || box % 4 != 0 || data.substr(4, 4) != "ftyp") return false;
  for (std::size_t at = 8; at < box; at += 4) {
    if (at != 12 && data.substr(at, 3) == "mp4") return true;
  }
  return false;
}

// Text unless a control byte other than the usual whitespace and ESC shows up.
bool is_text(std::string_view data) {
  // Bytes from 0x80 up pass, so UTF-8 counts as text, and so does empty data.
  return std::none_of(data.begin(), data.end(), [](char ch) {
    const auto b = static_cast<unsigned char>(ch);
    return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
  });
}

}  // namespace

std::string_view content_type_by_extension(std::string_view name) {
  const auto slash = name.rfind('/');
  const auto dot = name.rfind('.');
  // A dot before the last slash belongs to a directory: "v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string extension(name.substr(dot));
  // Folds ASCII letters by hand, so the locale plays no part.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  for (const ExtensionType& e : extension_types) {
    if (e.extension == extension) return e.type;
  }
  return {};
}

// Signatures are compared with the data itself, the HTML and XML tests with what follows the
// leading blanks. A space before "%PDF-" therefore makes it plain text.
std::string_view detect_content_type(std::string_view data) {
  data = data.substr(0, sniff_length);
  std::size_t first = 0;
  while (first < data.size() && is_ws(data[first])) ++first;
  const std::string_view rest = data.substr(first);
  for (const std::string_view tag : html_tags) {
    if (html_tag(rest, tag)) return "text/html; charset=utf-8";
  }
  if (rest.starts_with("<?xml")) return "text/xml; charset=utf-8";
  if (const auto type = first_match(data, before_mp4); !type.empty()) return type;
  if (is_mp4(data)) return "video/mp4";
  if (const auto type = first_match(data, after_mp4); !type.empty()) return type;
  if (is_text(rest)) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace quorvin::net
