/*
 * Renders the challenge and error pages to strings, scans them into a flat list of tags in
 * document order, and checks that list by id, attribute value and position. The lookup helpers
 * hand back pointers and references into the list, so it must stay alive and unchanged while they
 * are in use. Style content is a single raw text to the scanner, so the spinner test searches the
 * HTML string itself. The last test sends a page through a recorded request and checks status,
 * headers and body.
 */
#include "web/page_markup.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cmath>
#include <cstdio>

#include "lib/net/recorder.hpp"
#include "tests/web/html_scan.hpp"

namespace quorvin::web {
namespace {

using testing::ScanTags;
using testing::Tag;

constexpr std::string_view kCSS = "/.vantral/x/ornel/ornel.css?cachebuster=devel";

std::vector<const Tag*> WithAttr(const std::vector<Tag>& tags, std::string_view attr,
                                 std::string_view value) {
  std::vector<const Tag*> found;
  for (const Tag& t : tags) {
    auto it = t.attrs.find(std::string(attr));
    // A tag without the attribute never matches, not even when the wanted value is empty.
    if (it != t.attrs.end() && it->second == value) found.push_back(&t);
  }
  return found;
}

const Tag& ById(const std::vector<Tag>& tags, std::string_view id) {
  auto found = WithAttr(tags, "id", id);
  // This check records a failure but does not stop the test. With no match, at(0) then throws
  // instead of reading past the end; with duplicates the first one is returned.
  EXPECT_EQ(found.size(), 1u) << "id " << id;
  return *found.at(0);
}

std::vector<std::string> Names(const std::vector<Tag>& tags, std::size_t from, std::size_t count) {
  std::vector<std::string> names;
  // Stops at the end of the list, so a page that is too short gives a shorter result and a failed
  // comparison, not a bad read.
  for (std::size_t i = from; i < from + count && i < tags.size(); ++i)
    names.push_back(tags[i].name);
  return names;
}

std::size_t IndexOf(const std::vector<Tag>& tags, std::string_view name) {
  for (std::size_t i = 0; i < tags.size(); ++i)
    if (tags[i].name == name) return i;
  // The size stands for "not found", which makes a following tags.at() throw.
  return tags.size();
}

TEST(ChallengePage, EveryIdExactlyOnce) {
  auto tags = ScanTags(RenderChallengePage("devel", kCSS));
  for (std::string_view id :
       {"quorvin_version", "top", "title", "image", "status", "spinner", "testarea"}) {
    EXPECT_EQ(WithAttr(tags, "id", id).size(), 1u) << id;
  }
  EXPECT_EQ(ById(tags, "top").name, "body");
  EXPECT_EQ(ById(tags, "title").name, "h1");
  EXPECT_EQ(ById(tags, "status").text, "Loading...");
}

TEST(ChallengePage, ElementOrder) {
  std::string html = RenderChallengePage("devel", kCSS);
  EXPECT_TRUE(html.starts_with("<!doctype html><html><head><title>"));
  auto tags = ScanTags(html);
  std::vector<std::string> head = {"!doctype", "html",  "head",   "title",  "/title",  "link",
                                   "meta",     "style", "/style", "script", "/script", "/head",
                                   "body",     "main",  "center", "h1",     "/h1",     "/center"};
  EXPECT_EQ(Names(tags, 0, head.size()), head);
  // Index of the first tag after the 18 checked above; the offsets below count from it, so body +
  // 5 is the async script.
  std::size_t body = head.size();
  std::vector<std::string> expected = {"div", "img", "img", "p", "/p", "script", "/script", "div"};
  // One empty div for each of the eight spinner dots.
  for (int i = 0; i < 8; ++i) expected.insert(expected.end(), {"div", "/div"});
  expected.insert(expected.end(),
                  {"/div", "noscript", "p", "/p", "/noscript", "div", "/div", "/div", "footer"});
  EXPECT_EQ(Names(tags, body, expected.size()), expected);
  EXPECT_EQ(tags[body + 1].text, " ");  // one space between the two images
  EXPECT_EQ(tags[body + 2].attrs.at("style"), "display:none;");
  EXPECT_EQ(tags[body + 5].attrs.count("async"), 1u);
  EXPECT_EQ(tags[body + 5].attrs.at("type"), "module");
  EXPECT_TRUE(html.ends_with("</footer></main></body></html>"));
}

TEST(ChallengePage, ApostropheEscapedInTitleAndHeading) {
  auto tags = ScanTags(RenderChallengePage("devel", kCSS));
  // The scanner leaves entities undecoded, so the escape itself is compared.
  EXPECT_EQ(tags.at(IndexOf(tags, "title")).text, "Making sure you&#39;re not a bot!");
  EXPECT_EQ(ById(tags, "title").text, "Making sure you&#39;re not a bot!");
}

TEST(ChallengePage, AddressesCarryTheVersion) {
  struct Case {
    std::string_view version, css, want_suffix, want_css;
  };
  // The second case passes raw markup characters in both arguments. Left unescaped, the '>' would
  // also end the scanned tag early and cut the address short.
  for (const Case& c : {
           Case{"devel", kCSS, "?cacheBuster=devel", kCSS},
           Case{"1.0&<x>", "/.vantral/x/ornel/ornel.min.css?cachebuster=1.0&<x>",
                "?cacheBuster=1.0&amp;&lt;x&gt;",
                "/.vantral/x/ornel/ornel.min.css?cachebuster=1.0&amp;&lt;x&gt;"},
       }) {
    auto tags = ScanTags(RenderChallengePage(c.version, c.css));
    std::string sfx(c.want_suffix);
    EXPECT_EQ(ById(tags, "image").attrs.at("src"),
              "/.vantral/x/cmd/quorvin/static/img/pensive.webp" + sfx);
    // This image is found by its address, since only the first picture carries the id "image".
    EXPECT_EQ(WithAttr(tags, "src", "/.vantral/x/cmd/quorvin/static/img/happy.webp" + sfx).size(),
              1u);
    EXPECT_EQ(WithAttr(tags, "src", "/.vantral/x/cmd/quorvin/static/js/main.mjs" + sfx).size(), 1u);
    EXPECT_EQ(WithAttr(tags, "rel", "stylesheet").at(0)->attrs.at("href"), c.want_css);
  }
}

TEST(Pages, VersionElementParsesAsJSON) {
  // The last version tries to close the script element and also holds U+2028, a quote, a backslash
  // and a newline.
  for (std::string_view version : {"devel", "1.0", "</script><b>&\xe2\x80\xa8\"\\\n"}) {
    for (const std::string& html :
         {RenderChallengePage(version, kCSS), RenderErrorPage(version, kCSS, "m")}) {
      auto tags = ScanTags(html);
      const Tag& el = ById(tags, "quorvin_version");
      EXPECT_EQ(el.name, "script");
      EXPECT_EQ(el.attrs.size(), 2u);
      EXPECT_EQ(el.attrs.at("type"), "application/json");
      ASSERT_TRUE(el.text.ends_with("\n"));
      // Entities are not decoded inside a script element, so these characters have to appear as
      // JSON escapes; a literal closing tag would end the element early.
      EXPECT_EQ(el.text.find_first_of("<>&"), std::string::npos);
      EXPECT_EQ(el.text.find("\xe2\x80\xa8"), std::string::npos);
      // Parsing must give back the exact version, which shows that the escapes lose nothing. The
      // trailing newline is plain whitespace to the parser.
      EXPECT_EQ(boost::json::parse(el.text).as_string(), version);
    }
  }
  auto tags = ScanTags(RenderChallengePage("devel", kCSS));
  EXPECT_EQ(ById(tags, "quorvin_version").text, "\"devel\"\n");
}

TEST(ErrorPage, MessageEscapedWithFullStop) {
  struct Case {
    std::string_view message, want;
  };
  // The full stop is added after escaping and even to an empty message, which becomes "." alone.
  for (const Case& c : {
           Case{"<script>", "&lt;script&gt;."},
           Case{"", "."},
           Case{"a&b'\"c", "a&amp;b&#39;&#34;c."},
           Case{"Access Denied: error code 1234", "Access Denied: error code 1234."},
       }) {
    auto tags = ScanTags(RenderErrorPage("devel", kCSS, c.message));
    const Tag& image = ById(tags, "image");
    EXPECT_EQ(image.attrs.at("src"),
              "/.vantral/x/cmd/quorvin/static/img/sad.webp?cacheBuster=devel");
    // The reference points into the vector's storage, so subtracting its start gives the image's
    // index. The offsets below follow from the names: at + 1 is the message, at + 3 the button, at
    // + 6 the link.
    std::size_t at = &image - tags.data();
    EXPECT_EQ(Names(tags, at + 1, 8),
              (std::vector<std::string>{"p", "/p", "button", "/button", "p", "a", "/a", "/p"}));
    EXPECT_EQ(tags[at + 1].text, c.want) << c.message;
    // The scanner lowers the case of tag names only, so the attribute must be looked up exactly as
    // the page spells it.
    EXPECT_EQ(tags[at + 3].attrs.at("onClick"), "window.location.reload();");
    EXPECT_EQ(tags[at + 3].text, "Try again");
    EXPECT_EQ(tags[at + 6].attrs.at("href"), "/");
    EXPECT_EQ(ById(tags, "title").text, "Oh noes!");
    EXPECT_TRUE(WithAttr(tags, "id", "spinner").empty());
  }
}

// Each dot lies on a circle of 32px about (40px, 40px), 45deg + 15deg per child, clockwise.
TEST(ChallengePage, SpinnerDotsOnTheirCircle) {
  std::string html = RenderChallengePage("devel", kCSS);
  const double pi = std::acos(-1.0);
  for (int n = 1; n <= 8; ++n) {
    double a = (45.0 + 15.0 * (n - 1)) * pi / 180.0;
    char want[128];
    // For n = 1 the angle is 45 degrees and both offsets are 62.62742px; for n = 4 it is 90
    // degrees, giving top 72.00000px and left 40.00000px.
    std::snprintf(want, sizeof want, "nth-child(%d):after{top:%.5fpx;left:%.5fpx}", n,
                  40 + 32 * std::sin(a), 40 + 32 * std::cos(a));
    std::string w = want;
    for (auto zeros : {".00000px"}) {  // whole pixels are written without a fraction
      // Removes the six characters ".00000" and leaves "px", so 72.00000px becomes 72px. Each pass
      // removes one match, which lets the loop end.
      for (std::size_t p; (p = w.find(zeros)) != std::string::npos;) w.replace(p, 6, "");
    }
    EXPECT_NE(html.find(w), std::string::npos) << w;
    char delay[64];
    // %g drops trailing zeros, so n = 5 gives -0.18s and n = 1 gives -0.036s.
    std::snprintf(delay, sizeof delay, "nth-child(%d){animation-delay:-%gs}", n, 0.036 * n);
    EXPECT_NE(html.find(delay), std::string::npos) << delay;
  }
}

TEST(Pages, WritePageSetsTypeAndStatus) {
  std::string html = RenderErrorPage("devel", kCSS, "invalid response");
  net::Request r = net::make_request("GET", "/");
  auto w = net::record(
      [&](net::ResponseWriter& w, net::Request&) { return WritePage(w, 403, html); }, r);
  EXPECT_EQ(w.status(), 403);
  EXPECT_EQ(w.sent_headers().get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(w.sent_headers().get("Cache-Control"), "no-store");
  EXPECT_EQ(w.sent_headers().get("X-Robots-Tag"), "noindex");
  // The body must arrive byte for byte as it was rendered.
  EXPECT_EQ(w.body(), html);
}

}  // namespace
}  // namespace quorvin::web
