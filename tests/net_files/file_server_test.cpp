/*
 * Sends made-up requests through the file handlers and checks the recorded answers, without a
 * network. Most tests take the handler from the fixture, call get with a target, method and
 * headers, and compare status, sent headers and body with the embedded tree's own data. Later
 * tests put wrappers in front of the file server, one setting cache headers and one stripping a
 * path prefix, to fix how the layers affect each other. The last one covers the handler that
 * serves one fixed file.
 */
#include "lib/net/file_server.hpp"

#include <gtest/gtest.h>

#include "lib/net/recorder.hpp"
#include "tests/net_files/test_tree.hpp"

namespace quorvin::net {
namespace {

// Has to equal ornel.css in the test tree byte for byte. It is 46 bytes long, and the range tests
// work from that size.
const std::string css = "body { color: #f9f5d7; background: #1d2021; }\n";

ResponseRecorder get(const Handler& h, std::string target, std::string method = "GET",
                     std::initializer_list<Headers::Field> headers = {}) {
  Request r = make_request(std::move(method), std::move(target));
  for (const auto& f : headers) r.headers.add(f.name, f.value);
  return record(h, r);
}

// Reads the headers as they were sent. The range tests compare with empty text where a field
// should be absent.
std::string header(const ResponseRecorder& w, std::string_view name) {
  return std::string(w.sent_headers().get(name));
}

// The tree is shared by all tests, while the handler is built anew for each one. It is initialised
// from the tree, so the tree has to be declared first.
class FileServerTest : public ::testing::Test {
 protected:
  const EmbeddedTree& tree = test::test_tree();
  Handler files = FileServer(tree);
};

TEST_F(FileServerTest, ServesFilesWithTypeAndLength) {
  struct Case {
    std::string target, type;
    std::string_view body;
  };
  // The query plays no part in finding the file. "sniffed" has no extension, so its type must come
  // from its content. The last target reduces to "/static/js/main.mjs" and is served at once,
  // without a redirect.
  const Case cases[] = {
      {"/ornel.css?cachebuster=devel", "text/css; charset=utf-8", css},
      {"/static/js/main.mjs", "text/javascript; charset=utf-8",
       tree.file("static/js/main.mjs")->data},
      {"/static/robots.txt", "text/plain; charset=utf-8", "User-agent: *\nDisallow: /"},
      {"/static/img/sniffed", "image/gif", tree.file("static/img/sniffed")->data},
      {"/static/js/./../js//main.mjs", "text/javascript; charset=utf-8",
       tree.file("static/js/main.mjs")->data},
  };
  for (const Case& c : cases) {
    const ResponseRecorder w = get(files, c.target);
    EXPECT_EQ(w.status(), 200) << c.target;
    EXPECT_EQ(header(w, "Content-Type"), c.type) << c.target;
    EXPECT_EQ(header(w, "Content-Length"), std::to_string(c.body.size())) << c.target;
    EXPECT_EQ(header(w, "Accept-Ranges"), "bytes") << c.target;
    EXPECT_FALSE(w.sent_headers().has("Last-Modified")) << c.target;
    EXPECT_EQ(w.body(), c.body) << c.target;
  }
}

TEST_F(FileServerTest, PrecompressedCopiesArePlainFiles) {
  const auto gz = tree.file("static/js/main.mjs.gz")->data;
  // 1F 8B opens every gzip stream, so this confirms that the fixture really is compressed before
  // the answers are judged.
  ASSERT_TRUE(gz.starts_with("\x1F\x8B"));
  const ResponseRecorder copy =
      get(files, "/static/js/main.mjs.gz", "GET", {{"Accept-Encoding", "gzip, br, zstd"}});
  EXPECT_EQ(copy.status(), 200);
  EXPECT_EQ(header(copy, "Content-Type"), "application/gzip");
  // A Content-Encoding here would make clients unpack the file, when the compressed file itself is
  // what was asked for.
  EXPECT_FALSE(copy.sent_headers().has("Content-Encoding"));
  EXPECT_EQ(copy.body(), gz);

  const ResponseRecorder script =
      get(files, "/static/js/main.mjs", "GET", {{"Accept-Encoding", "gzip"}});
  // The compressed neighbour is not picked for a client that accepts gzip; the name alone decides.
  EXPECT_FALSE(script.sent_headers().has("Content-Encoding"));
  EXPECT_EQ(script.body(), tree.file("static/js/main.mjs")->data);
}

TEST_F(FileServerTest, EveryMethodLikeGetAndHeadWithoutBody) {
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS"}) {
    const ResponseRecorder w = get(files, "/ornel.css", method);
    EXPECT_EQ(w.status(), 200) << method;
    EXPECT_EQ(w.body(), css) << method;
  }
  const ResponseRecorder head = get(files, "/ornel.css", "HEAD");
  EXPECT_EQ(head.status(), 200);
  // HEAD announces the length that GET would send, although no body follows.
  EXPECT_EQ(header(head, "Content-Length"), std::to_string(css.size()));
  EXPECT_EQ(header(head, "Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(head.body(), "");
}

TEST_F(FileServerTest, ConditionalRequestsGetTheFullContent) {
  // The range alone would give 206 with ten bytes. If-Range names a tag that the server never
  // sent, so the range is dropped, and the other two conditions do not lead to a 304 either.
  const ResponseRecorder w = get(files, "/ornel.css", "GET",
                                 {{"If-Modified-Since", "Mon, 02 Jan 2006 15:04:05 GMT"},
                                  {"If-None-Match", "\"abc\""},
                                  {"If-Range", "\"abc\""},
                                  {"Range", "bytes=0-9"}});
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body(), css);
}

TEST_F(FileServerTest, RelativeRedirectsToCanonicalNames) {
  // Locations are relative to the requested URL, so they stay right below any prefix. From
  // "/static", "static/" leads to "/static/"; from "/ornel.css/", the base is that pseudo
  // directory, so "../ornel.css" leads back to the file. A query is carried over.
  const std::pair<std::string, std::string> cases[] = {
      {"/static", "static/"},
      {"/static/js?v=1", "js/?v=1"},
      {"/ornel.css/", "../ornel.css"},
      {"/static/robots.txt/?x=1", "../robots.txt?x=1"},
      {"/docs/index.html", "./"},
      {"/docs/index.html?a=b", "./?a=b"},
      {"/nothing/index.html", "./"},  // decided on the name alone
      {"/docs", "docs/"},
  };
  for (const auto& [target, location] : cases) {
    for (const char* method : {"GET", "HEAD", "POST"}) {
      const ResponseRecorder w = get(files, target, method);
      EXPECT_EQ(w.status(), 301) << method << " " << target;
      EXPECT_EQ(header(w, "Location"), location) << method << " " << target;
      EXPECT_EQ(w.body(), "") << method << " " << target;
    }
  }
}

TEST_F(FileServerTest, DirectoriesServeIndexOrListing) {
  // A directory with an index.html serves it in place, under the directory's own URL; redirecting
  // to the file would loop, as its name redirects back to "./".
  const ResponseRecorder docs = get(files, "/docs/");
  EXPECT_EQ(docs.status(), 200);
  EXPECT_EQ(header(docs, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(docs.body(), tree.file("docs/index.html")->data);

  const ResponseRecorder js = get(files, "/static/js/");
  EXPECT_EQ(js.status(), 200);
  EXPECT_EQ(header(js, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(js.body(),
            "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
            "<a href=\"main.mjs\">main.mjs</a>\n"
            "<a href=\"main.mjs.gz\">main.mjs.gz</a>\n"
            "</pre>\n");

  // Names are escaped; a ":" in a name must not read as a scheme.
  const ResponseRecorder root = get(files, "/");
  // The "./" goes into the link alone, while the visible text keeps the plain name; "&" is escaped
  // in both.
  EXPECT_EQ(root.body(),
            "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
            "<a href=\"docs/\">docs/</a>\n"
            "<a href=\"./odd:name&amp;.txt\">odd:name&amp;.txt</a>\n"
            "<a href=\"ornel.css\">ornel.css</a>\n"
            "<a href=\"static/\">static/</a>\n"
            "</pre>\n");
}

// What an outer caching wrapper does.
Handler with_cache_headers(Handler next) {
  // The lambda returns the inner task and is no coroutine itself, so the headers are set as soon
  // as it is called, before the inner handler can run. That order lets the inner handler remove
  // them again. The closure owns the inner handler and has to outlive the task.
  return [next = std::move(next)](ResponseWriter& w, Request& r) {
    w.header().set("Cache-Control", "public, max-age=31536000");
    w.header().set("Etag", "\"v1\"");
    w.header().set("Last-Modified", "Mon, 02 Jan 2006 15:04:05 GMT");
    w.header().set("Content-Encoding", "identity");
    return next(w, r);
  };
}

TEST_F(FileServerTest, ErrorsDropCachingHeaders) {
  const Handler cached = with_cache_headers(files);
  // The last target ends in "index.htm", which is not the name that redirects, so it is looked up
  // and missed; "/nothing/index.html" gives 301 instead.
  for (const char* target : {"/missing.css", "/static/js/nothing/", "/static/nope/index.htm"}) {
    const ResponseRecorder w = get(cached, target);
    EXPECT_EQ(w.status(), 404) << target;
    EXPECT_EQ(w.body(), "404 page not found\n") << target;
    EXPECT_EQ(header(w, "Content-Type"), "text/plain; charset=utf-8") << target;
    for (const char* name : {"Cache-Control", "Etag", "Last-Modified", "Content-Encoding"}) {
      EXPECT_FALSE(w.sent_headers().has(name)) << target << " " << name;
    }
  }
  // The file exists, but offset 999 lies past its 46 bytes, so this error arises later than a
  // missing name and must drop the cache headers too.
  const ResponseRecorder range = get(cached, "/ornel.css", "GET", {{"Range", "bytes=999-"}});
  EXPECT_EQ(range.status(), 416);
  EXPECT_FALSE(range.sent_headers().has("Cache-Control"));

  const ResponseRecorder hit = get(cached, "/ornel.css");
  EXPECT_EQ(hit.status(), 200);
  EXPECT_EQ(header(hit, "Cache-Control"), "public, max-age=31536000");
  // An encoding set outside means the length of what goes out is unknown here.
  EXPECT_FALSE(hit.sent_headers().has("Content-Length"));
}

TEST_F(FileServerTest, SingleRanges) {
  const std::string size = std::to_string(css.size());
  struct Case {
    std::string range;
    std::size_t start, length;
  };
  // With 46 bytes, "bytes=-5" selects 41 to 45 and "bytes=10-100000" is cut at the end, leaving 36
  // bytes. A suffix longer than the file selects all of it, yet still answers 206. Blanks around
  // the numbers are accepted.
  const Case cases[] = {
      {"bytes=0-9", 0, 10},
      {"bytes=5-", 5, css.size() - 5},
      {"bytes=-5", css.size() - 5, 5},
      {"bytes=-1000", 0, css.size()},
      {"bytes=10-100000", 10, css.size() - 10},
      {"bytes= 2 - 3 ", 2, 2},
      {"bytes=0-0,1000-", 0, 1},  // the range past the end is dropped
  };
  for (const Case& c : cases) {
    const ResponseRecorder w = get(files, "/ornel.css", "GET", {{"Range", c.range}});
    EXPECT_EQ(w.status(), 206) << c.range;
    EXPECT_EQ(w.body(), css.substr(c.start, c.length)) << c.range;
    EXPECT_EQ(header(w, "Content-Length"), std::to_string(c.length)) << c.range;
    // Both ends in Content-Range are inclusive, hence the -1: start 41 and length 5 give "bytes
    // 41-45/46".
    EXPECT_EQ(header(w, "Content-Range"), "bytes " + std::to_string(c.start) + "-" +
                                              std::to_string(c.start + c.length - 1) + "/" + size)
        << c.range;
    EXPECT_EQ(header(w, "Content-Type"), "text/css; charset=utf-8") << c.range;
  }
  // Any method takes ranges; HEAD sends the head only.
  EXPECT_EQ(get(files, "/ornel.css", "POST", {{"Range", "bytes=0-3"}}).body(), "body");
  const ResponseRecorder head = get(files, "/ornel.css", "HEAD", {{"Range", "bytes=0-3"}});
  EXPECT_EQ(head.status(), 206);
  EXPECT_EQ(header(head, "Content-Length"), "4");
  EXPECT_EQ(head.body(), "");
}

TEST_F(FileServerTest, UnsatisfiableAndMalformedRanges) {
  const std::string size = std::to_string(css.size());
  struct Case {
    std::string range;
    std::string content_range;  // empty: none
  };
  const Case cases[] = {
      {"bytes=" + size + "-", "bytes */" + size},
      {"bytes=1000-2000,2000-", "bytes */" + size},
      {"bytes=-0", "bytes */" + size},  // a suffix of no bytes selects nothing
      {"bytes=5-2", ""},
      {"bytes=x-", ""},
      {"bytes=1", ""},
      {"bytes=--1", ""},
      {"bytes=+1-2", ""},
      {"bytes=99999999999999999999-", ""},
      {"items=0-1", ""},
  };
  for (const Case& c : cases) {
    const ResponseRecorder w = get(files, "/ornel.css", "GET", {{"Range", c.range}});
    EXPECT_EQ(w.status(), 416) << c.range;
    EXPECT_EQ(header(w, "Content-Range"), c.content_range) << c.range;
    // The length of the file must not be announced for what is an error text.
    EXPECT_FALSE(w.sent_headers().has("Content-Length")) << c.range;
  }
  // Ranges adding up to more than the file are ignored.
  EXPECT_EQ(get(files, "/ornel.css", "GET", {{"Range", "bytes=0-,0-"}}).status(), 200);
  // An empty range list leaves the request whole.
  EXPECT_EQ(get(files, "/ornel.css", "GET", {{"Range", "bytes=,"}}).status(), 200);
}

TEST_F(FileServerTest, MultipleRangesAsMultipart) {
  // A blank after the comma is accepted, and "-2" selects the last two bytes, 44 and 45.
  const ResponseRecorder w = get(files, "/ornel.css", "GET", {{"Range", "bytes=0-3, -2"}});
  ASSERT_EQ(w.status(), 206);
  const std::string type = header(w, "Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  // The boundary is taken from the answer, because the test cannot know it beforehand; its length
  // is what is fixed.
  const std::string boundary = type.substr(prefix.size());
  EXPECT_EQ(boundary.size(), 60u);
  const std::string size = std::to_string(css.size());
  const std::string tail_range =
      std::to_string(css.size() - 2) + "-" + std::to_string(css.size() - 1);
  // The line break before a delimiter belongs to the delimiter, so the first one has none and the
  // later ones do. The closing delimiter ends in two dashes. Each part repeats the file's type and
  // has its own Content-Range.
  const std::string want = "--" + boundary + "\r\nContent-Range: bytes 0-3/" + size +
                           "\r\nContent-Type: text/css; charset=utf-8\r\n\r\nbody"
                           "\r\n--" +
                           boundary + "\r\nContent-Range: bytes " + tail_range + "/" + size +
                           "\r\nContent-Type: text/css; charset=utf-8\r\n\r\n" +
                           css.substr(css.size() - 2) + "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(w.body(), want);
  // The length counts delimiters and part headers along with the selected bytes.
  EXPECT_EQ(header(w, "Content-Length"), std::to_string(want.size()));
  EXPECT_FALSE(w.sent_headers().has("Content-Range"));
}

TEST(StripPrefix, RemovesThePrefixFromBothForms) {
  Request seen;
  // The handler notes what arrives behind the prefix. Its coroutine reaches the captured reference
  // through the closure, so the handler has to live until the task has finished.
  const Handler capture = [&seen](ResponseWriter& w, Request& r) -> Task<void> {
    seen = r;
    co_await w.write("next");
  };
  const Handler strip = StripPrefix("/p/", capture);
  struct Case {
    std::string target;
    int status;
    std::string path, raw_path;
  };
  // The raw path is filled where escaping matters: "a%2Fb" decodes to "a/b" but keeps its escaped
  // form, while a plain path leaves it empty. "/p" lacks the prefix's final slash and so does not
  // match.
  const Case cases[] = {
      {"/p/a/b?x=1", 200, "a/b", ""},
      {"/p/a%2Fb", 200, "a/b", "a%2Fb"},
      {"/p/", 200, "", ""},
      {"/p%2Fa", 404, "", ""},  // the decoded path has the prefix, the escaped one not
      {"/q/a", 404, "", ""},
      {"/p", 404, "", ""},
  };
  for (const Case& c : cases) {
    // Clearing this keeps a request captured in an earlier case from passing for the present one.
    seen = Request{};
    Request r = make_request("GET", c.target);
    // The copy is taken before the handler runs, so that changes made to the caller's request
    // would show.
    const Request before = r;
    const ResponseRecorder w = [&] {
      ResponseRecorder rec;
      serve(strip, rec, r);
      return rec;
    }();
    EXPECT_EQ(w.status(), c.status) << c.target;
    EXPECT_EQ(r.path, before.path) << c.target;  // the incoming request is untouched
    EXPECT_EQ(r.raw_path, before.raw_path) << c.target;
    if (c.status == 200) {
      EXPECT_EQ(seen.path, c.path) << c.target;
      EXPECT_EQ(seen.raw_path, c.raw_path) << c.target;
      EXPECT_EQ(seen.raw_query, before.raw_query) << c.target;
    } else {
      EXPECT_EQ(w.body(), "404 page not found\n") << c.target;
    }
  }
}

TEST(StripPrefix, InFrontOfTheFileServer) {
  // The file server receives paths without a leading slash here, such as "ornel.css", and an empty
  // one for the prefix itself, which has to mean the root.
  const Handler h = StripPrefix("/.vantral/x/cmd/quorvin/", FileServer(test::test_tree()));
  EXPECT_EQ(get(h, "/.vantral/x/cmd/quorvin/ornel.css").body(), css);
  EXPECT_EQ(get(h, "/.vantral/x/cmd/quorvin/").status(), 200);  // the root's listing
  const ResponseRecorder dir = get(h, "/.vantral/x/cmd/quorvin/static");
  EXPECT_EQ(dir.status(), 301);
  // The client resolves this against the full URL it asked for, so the redirect stays below the
  // prefix that the file server never saw.
  EXPECT_EQ(header(dir, "Location"), "static/");
  EXPECT_EQ(get(h, "/.vantral/x/cmd/quorvin/nope").status(), 404);
}

TEST(ServeFile, OneFileWhateverThePath) {
  const Handler robots = ServeFile(test::test_tree(), "static/robots.txt");
  // The request path is ignored, so not even the trailing slash of "/anything/" causes a redirect.
  for (const char* target : {"/robots.txt", "/.well-known/robots.txt", "/anything/"}) {
    const ResponseRecorder w = get(robots, target, "POST");
    EXPECT_EQ(w.status(), 200) << target;
    EXPECT_EQ(header(w, "Content-Type"), "text/plain; charset=utf-8") << target;
    EXPECT_EQ(w.body(), "User-agent: *\nDisallow: /") << target;
    EXPECT_FALSE(w.sent_headers().has("Cache-Control")) << target;
  }
  // Ranges still apply to the fixed file: bytes 0 to 9 are the ten letters of "User-agent".
  const ResponseRecorder part = get(robots, "/robots.txt", "GET", {{"Range", "bytes=0-9"}});
  EXPECT_EQ(part.status(), 206);
  EXPECT_EQ(part.body(), "User-agent");
}

}  // namespace
}  // namespace quorvin::net
