/*
 * Checks two ways of choosing a media type: from a file name's extension and from the leading
 * bytes of the data. Both are plain calls run over tables of input and expected result, with no
 * state shared between cases. An unknown extension yields an empty string, while sniffing falls
 * back to a general type, so even empty data gets one.
 */
#include "lib/net/content_type.hpp"

#include <gtest/gtest.h>

#include "lib/net/http.hpp"

namespace quorvin::net {
namespace {

using namespace std::string_view_literals;

TEST(ContentType, ByExtension) {
  // The last extension decides, so main.mjs.map is JSON and not script. Letter case is ignored, as
  // happy.WEBP shows.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"ornel.css", "text/css; charset=utf-8"},
      {"static/js/main.mjs", "text/javascript; charset=utf-8"},
      {"static/js/main.mjs.map", "application/json"},
      {"static/js/main.mjs.gz", "application/gzip"},
      {"static/js/main.mjs.zst", "application/zstd"},
      {"static/js/main.mjs.br", "application/octet-stream"},
      {"static/img/happy.WEBP", "image/webp"},
      {"static/robots.txt", "text/plain; charset=utf-8"},
      {"static/geist.woff2", "font/woff2"},
      {"static/testdata/black.mp4", "video/mp4"},
      {"README", ""},
      {"dir.d/README", ""},  // a dot in a directory is no extension
      {"file.unknown", ""},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(content_type_by_extension(name), want) << name;
}

TEST(ContentType, Sniffing) {
  // The sv suffix keeps zero bytes: a view made from a plain literal would end at the first one.
  // Literals are split before "ftyp" because f is a hex digit and would be read into the escape in
  // front of it.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "text/plain; charset=utf-8"},
      {"Hello, world.\n", "text/plain; charset=utf-8"},
      {" \n<!DOCTYPE html><p>", "text/html; charset=utf-8"},
      {"<HtMl><body>", "text/html; charset=utf-8"},
      {"<b>bold", "text/html; charset=utf-8"},
      {"<bold", "text/plain; charset=utf-8"},  // a tag must end with a blank or ">"
      {"<!-- note -->", "text/html; charset=utf-8"},
      {"\t<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {" %PDF-1.4", "text/plain; charset=utf-8"},  // binary signatures do not skip blanks
      {"%PDF-1.4", "application/pdf"},
      {"\xEF\xBB\xBFtext", "text/plain; charset=utf-8"},
      {"\xFE\xFF\x00\x41"sv, "text/plain; charset=utf-16be"},
      {"GIF89a...", "image/gif"},
      {"\x89PNG\r\n\x1A\n....", "image/png"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "sv, "image/webp"},
      {"\x00\x00\x00\x18"
       "ftypmp42\x00\x00\x00\x00"
       "isommp42"sv,
       "video/mp4"},
      // brands are read from offset 8 on, but the 4 bytes at 12 are a version number
      {"\x00\x00\x00\x10"
       "ftypisommp42"sv,
       "application/octet-stream"},
      {"wOF2\x00\x01"sv, "font/woff2"},
      {"\x1F\x8B\x08\x00"sv, "application/x-gzip"},
      {"\x01\x02binary"sv, "application/octet-stream"},
      {"text with \x1B escape", "text/plain; charset=utf-8"},
  };
  for (const auto& [data, want] : cases) EXPECT_EQ(detect_content_type(data), want) << data;
}

TEST(ContentType, LooksOnlyAtTheFirst512Bytes) {
  // The control byte stands at index 512, just past the window, so the data still counts as text.
  EXPECT_EQ(detect_content_type(std::string(512, 'a') + '\x01'), "text/plain; charset=utf-8");
  // One letter fewer moves it to index 511, the last byte looked at.
  EXPECT_EQ(detect_content_type(std::string(511, 'a') + '\x01'), "application/octet-stream");
}

}  // namespace
}  // namespace quorvin::net
