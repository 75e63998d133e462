/*
 * Checks static serving in two ways. The routing tests mount both embedded trees on an in-process
 * router for a given version, send requests and compare the recorded answers with the embedded
 * bytes. The asset tests skip the router and inspect those bytes directly: bundles, source maps,
 * fonts, and compressed copies that must unpack to their originals. Unpacking uses zlib for gzip
 * but runs the brotli and zstd commands, so both must be installed and /tmp writable.
 */
#include "web/static.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <boost/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "lib/net/recorder.hpp"
#include "lib/net/router.hpp"
#include "ornel/ornel.hpp"

namespace quorvin {
namespace {

using net::ResponseRecorder;

// A missing name records a failure but does not stop the test; the caller goes on with an empty
// view.
std::string_view File(std::span<const net::EmbeddedFile> tree, std::string_view name) {
  for (const auto& f : tree)
    if (f.name == name) return f.data;
  ADD_FAILURE() << "no file " << name;
  return {};
}

ResponseRecorder Get(const net::Router& mux, std::string method, std::string target,
                     const std::vector<net::Headers::Field>& headers = {}) {
  net::Request r = net::make_request(std::move(method), std::move(target));
  for (auto& h : headers) r.headers.add(h.name, h.value);
  return net::record(mux.AsHandler(), r);
}

// Both trees mounted as start-up mounts them for one version.
struct Mounted {
  explicit Mounted(std::string_view version) {
    web::MountStatic(mux, version);
    ornel::Mount(mux, version);
    mux.Handle("/robots.txt", web::RobotsHandler());
    mux.Handle("/.well-known/robots.txt", web::RobotsHandler());
  }
  net::Router mux;
};

TEST(StaticTrees, CachingFollowsTheVersion) {
  struct Case {
    std::string_view version, cache_control;
  };
  // The year is 365 * 86400 = 31536000 seconds; devel must yield an empty caching value.
  for (const Case& c : {Case{"devel", ""}, Case{"1.0", "public, max-age=31536000"}}) {
    Mounted m(c.version);
    struct Asset {
      std::string target, type, content;
    };
    // The query value x matches neither version, so these requests also show that the cache buster
    // plays no part in finding the file or choosing its headers.
    for (const Asset& a : {
             Asset{"/.vantral/x/ornel/ornel.css", "text/css; charset=utf-8",
                   std::string(File(ornel::Static, "ornel.css"))},
             Asset{"/.vantral/x/cmd/quorvin/static/js/main.mjs?cacheBuster=x",
                   "text/javascript; charset=utf-8",
                   std::string(File(web::Static, "static/js/main.mjs"))},
             Asset{"/.vantral/x/cmd/quorvin/static/js/worker.js?cacheBuster=x",
                   "text/javascript; charset=utf-8",
                   std::string(File(web::Static, "static/js/worker.js"))},
             Asset{"/.vantral/x/cmd/quorvin/static/js/solver-simd.wasm?cacheBuster=x",
                   "application/wasm",
                   std::string(File(web::Static, "static/js/solver-simd.wasm"))},
             Asset{"/.vantral/x/cmd/quorvin/static/img/happy.webp", "image/webp",
                   std::string(File(web::Static, "static/img/happy.webp"))},
         }) {
      auto w = Get(m.mux, "GET", a.target);
      EXPECT_EQ(w.status(), 200) << a.target;
      EXPECT_EQ(w.sent_headers().get("Content-Type"), a.type) << a.target;
      EXPECT_EQ(w.sent_headers().get("Cache-Control"), c.cache_control) << a.target;
      EXPECT_EQ(w.body(), a.content) << a.target;
    }
    for (std::string target :
         {"/.vantral/x/cmd/quorvin/static/nothing.js", "/.vantral/x/ornel/static/missing.woff2"}) {
      auto w = Get(m.mux, "GET", target);
      EXPECT_EQ(w.status(), 404) << target;
      EXPECT_EQ(w.body(), "404 page not found\n");
      // A year-long cache on a 404 would hide the file from that client even after it was added,
      // so 1.0 must leave the header off too.
      EXPECT_FALSE(w.sent_headers().has("Cache-Control")) << c.version << " " << target;
    }
  }
}

TEST(StaticTrees, StylesheetURL) {
  ornel::FinishURL("devel");
  EXPECT_EQ(ornel::URL, "/.vantral/x/ornel/ornel.css?cachebuster=devel");
  ornel::FinishURL("1.0");
  EXPECT_EQ(ornel::URL, "/.vantral/x/ornel/ornel.min.css?cachebuster=1.0");
  // The repeat shows that the address is built afresh: appending to the old one would give two
  // cachebuster parts.
  ornel::FinishURL("1.0");
  EXPECT_EQ(ornel::URL, "/.vantral/x/ornel/ornel.min.css?cachebuster=1.0");
}

TEST(StaticTrees, ScriptDirectoryListingAndRedirect) {
  Mounted m("1.0");
  auto list = Get(m.mux, "GET", "/.vantral/x/cmd/quorvin/static/js/");
  EXPECT_EQ(list.status(), 200);
  std::size_t links = 0;
  for (std::size_t p = 0; (p = list.body().find("<a href=", p)) != std::string::npos; ++p) ++links;
  // Four files in four forms each make 16 links, and the two maps bring it to 18. Adding a file to
  // the directory changes this number.
  EXPECT_EQ(links, 18u) << list.body();
  for (std::string base : {"main.mjs", "worker.js", "solver-simd.wasm", "solver.wasm"}) {
    for (std::string_view suffix : {"", ".br", ".gz", ".zst"}) {
      const std::string name = base + std::string(suffix);
      // The quotes pin the whole name: without them main.mjs would also be found inside
      // main.mjs.map.
      EXPECT_NE(list.body().find("\"" + name + "\""), std::string::npos) << name;
    }
  }
  for (std::string map : {"main.mjs.map", "worker.js.map"})
    EXPECT_NE(list.body().find("\"" + map + "\""), std::string::npos) << map;

  auto redirect = Get(m.mux, "GET", "/.vantral/x/cmd/quorvin/static/js");
  EXPECT_EQ(redirect.status(), 301);
  EXPECT_TRUE(redirect.sent_headers().get("Location").ends_with("js/"))
      << redirect.sent_headers().get("Location");
}

// The compressed copies are separate files with their own names: Accept-Encoding does not select
// them, and asking for one by name returns its bytes as they are.
TEST(StaticTrees, NoContentNegotiation) {
  Mounted m("devel");
  auto plain = Get(m.mux, "GET", "/.vantral/x/cmd/quorvin/static/js/main.mjs",
                   {{"Accept-Encoding", "gzip, br, zstd"}});
  EXPECT_EQ(plain.body(), File(web::Static, "static/js/main.mjs"));
  EXPECT_FALSE(plain.sent_headers().has("Content-Encoding"));

  auto gz = Get(m.mux, "GET", "/.vantral/x/cmd/quorvin/static/js/main.mjs.gz",
                {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(gz.status(), 200);
  EXPECT_EQ(gz.body(), File(web::Static, "static/js/main.mjs.gz"));
  EXPECT_TRUE(gz.body().starts_with("\x1f\x8b"));
  // With Content-Encoding: gzip the client would unpack the body and end up with the plain script
  // instead of the .gz file.
  EXPECT_FALSE(gz.sent_headers().has("Content-Encoding"));
}

TEST(StaticTrees, RangeAndAnyMethod) {
  Mounted m("devel");
  // Both ends of a byte range are inclusive, so 0-9 is ten bytes.
  auto part = Get(m.mux, "GET", "/.vantral/x/ornel/ornel.css", {{"Range", "bytes=0-9"}});
  EXPECT_EQ(part.status(), 206);
  EXPECT_EQ(part.body(), File(ornel::Static, "ornel.css").substr(0, 10));

  auto post = Get(m.mux, "POST", "/.vantral/x/cmd/quorvin/static/img/sad.webp");
  EXPECT_EQ(post.status(), 200);
  EXPECT_EQ(post.sent_headers().get("Content-Type"), "image/webp");
  EXPECT_EQ(post.body(), File(web::Static, "static/img/sad.webp"));
}

// Version 1.0 turns caching on for the trees, so a missing Cache-Control here shows that the
// robots routes bypass it.
TEST(StaticTrees, RobotsRoutesServeTheSameFileUncached) {
  Mounted m("1.0");
  auto a = Get(m.mux, "GET", "/robots.txt");
  auto b = Get(m.mux, "POST", "/.well-known/robots.txt");
  EXPECT_EQ(a.status(), 200);
  EXPECT_EQ(b.status(), 200);
  // The size and the first and last lines are pinned, so an edit to robots.txt needs the matching
  // change here. The file has no final newline.
  EXPECT_EQ(a.body().size(), 1117u);
  EXPECT_EQ(a.body(), b.body());
  EXPECT_EQ(a.body(), File(web::Static, "static/robots.txt"));
  EXPECT_TRUE(a.sent_headers().get("Content-Type").starts_with("text/plain"));
  EXPECT_FALSE(a.sent_headers().has("Cache-Control"));
  EXPECT_TRUE(a.body().starts_with("User-agent: AI2Bot\nUser-agent: Ai2Bot-Dolma\n"));
  EXPECT_TRUE(a.body().ends_with("User-agent: YouBot\nDisallow: /\n\nUser-agent: *\nDisallow: /"));
}

// Unpacks in a single call, which needs the whole result to fit in the 1 MiB buffer; a larger file
// would not reach Z_STREAM_END and would fail the check.
std::string Gunzip(std::string_view in) {
  z_stream z{};
  // Adding 16 makes zlib expect a gzip header and trailer instead of its own format.
  EXPECT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);
  std::string out(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// Decompresses with the command-line tool (brotli, zstd) through a temporary file.
std::string Decompress(const char* tool, std::string_view in) {
  // mkstemp writes the final name over the X's, so this must be a writable array.
  char name[] = "/tmp/quorvin-static-XXXXXX";
  int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  // The temporary stream closes at the end of this statement, which flushes the data before the
  // tool opens the file.
  std::ofstream(name, std::ios::binary).write(in.data(), static_cast<std::streamsize>(in.size()));
  close(fd);
  // The shell parses this line, so tool must be a plain command name. If it cannot run, the output
  // stays empty and the caller's comparison fails.
  std::string cmd = std::string(tool) + " -dc < " + name;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe.get())) > 0;) out.append(buf, n);
  // The shell may open the file after popen has returned, so removal waits until the output has
  // been read to its end.
  std::remove(name);
  return out;
}

void ExpectExactCopies(std::string_view name) {
  std::string_view file = File(web::Static, "static/js/" + std::string(name));
  EXPECT_EQ(Gunzip(File(web::Static, "static/js/" + std::string(name) + ".gz")), file) << name;
  EXPECT_EQ(Decompress("brotli", File(web::Static, "static/js/" + std::string(name) + ".br")), file)
      << name;
  EXPECT_EQ(Decompress("zstd", File(web::Static, "static/js/" + std::string(name) + ".zst")), file)
      << name;
}

TEST(Bundle, SelfContainedWithMapAndExactCopies) {
  struct Case {
    std::string_view name;
    std::vector<std::string_view> sources;
  };
  for (const Case& c : {
           Case{"main.mjs", {"web/js/proof-of-work.mjs", "web/js/main.mjs"}},
           Case{"worker.js", {"web/js/sha256.mjs", "web/js/engines.mjs", "web/js/worker.mjs"}},
       }) {
    std::string_view js = File(web::Static, "static/js/" + std::string(c.name));
    EXPECT_TRUE(js.ends_with("//# sourceMappingURL=" + std::string(c.name) + ".map\n")) << c.name;
    EXPECT_EQ(js.find("from\""), std::string_view::npos)
        << c.name << ": imports left in the bundle";
    EXPECT_EQ(js.find("import("), std::string_view::npos) << c.name;

    auto map = boost::json::parse(File(web::Static, "static/js/" + std::string(c.name) + ".map"))
                   .as_object();
    EXPECT_EQ(map.at("version").as_int64(), 3);
    const auto& sources = map.at("sources").as_array();
    // Must stop here on a mismatch, since the loop below indexes both lists with the same i.
    ASSERT_EQ(sources.size(), c.sources.size()) << c.name;
    for (std::size_t i = 0; i < sources.size(); ++i)
      EXPECT_TRUE(sources[i].as_string().ends_with(c.sources[i])) << sources[i].as_string();
    EXPECT_EQ(map.at("sourcesContent").as_array().size(), c.sources.size());
    ExpectExactCopies(c.name);
  }
  EXPECT_NE(
      File(web::Static, "static/js/main.mjs").find("/.vantral/x/cmd/quorvin/api/make-challenge"),
      std::string_view::npos);
  for (std::string_view wasm : {"solver-simd.wasm", "solver.wasm"}) {
    // The length is explicit because a view made from the bare literal would end at the leading
    // zero byte and match any file.
    EXPECT_TRUE(File(web::Static, "static/js/" + std::string(wasm))
                    .starts_with(std::string_view("\0asm", 4)))
        << wasm;
    ExpectExactCopies(wasm);
  }
}

TEST(Stylesheet, MinifiedSheetCarriesItsFonts) {
  std::string_view readable = File(ornel::Static, "ornel.css");
  std::string_view min = File(ornel::Static, "ornel.min.css");
  std::size_t inlined = 0;
  for (std::size_t p = 0; (p = min.find("url(data:font/woff2;base64,", p)) != std::string::npos;
       ++p)
    ++inlined;
  EXPECT_EQ(inlined, 3u);
  // With its fonts inlined, the minified sheet must not refer to separate font files.
  EXPECT_EQ(min.find("./static/"), std::string_view::npos);
  for (std::string font : {"geist", "podkova", "iosevka-curly"}) {
    EXPECT_NE(readable.find("url(\"./static/" + font + ".woff2\")"), std::string_view::npos);
    EXPECT_TRUE(File(ornel::Static, "static/" + font + ".woff2").starts_with("wOF2")) << font;
  }
  for (std::string_view sheet : {readable, min}) {
    std::size_t swaps = 0;
    for (std::size_t p = 0; (p = sheet.find("font-display:", p)) != std::string::npos; ++p) {
      EXPECT_TRUE(sheet.substr(p).starts_with("font-display: swap") ||
                  sheet.substr(p).starts_with("font-display:swap"));
      ++swaps;
    }
    EXPECT_EQ(swaps, 3u);
  }
  EXPECT_NE(File(ornel::Static, "static/podkova.css").find("url(\"podkova.woff2\")"),
            std::string_view::npos);
}

}  // namespace
}  // namespace quorvin
