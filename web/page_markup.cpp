/*
 * Builds whole HTML pages by appending to one string, and sends them. The two Render functions
 * reserve the buffer, then hand Base a callback that appends the page's own content. BaseOpen
 * leaves main and body open and BaseClose ends them, so content has to come between the two. Text
 * given by callers is HTML-escaped, except in the version element, where it becomes JSON.
 * WritePage is a separate step that takes the finished text and marks it as neither cacheable nor
 * indexable.
 */
#include "web/page_markup.hpp"

#include "lib/net/html_escape.hpp"
#include "web/html_safe_json.hpp"

namespace quorvin::web {
namespace {

void AppendEscaped(std::string& out, std::string_view text) { out += net::html_escape(text); }

// Page layout and the eight-dot spinner. Dot n sits on a circle of radius 32px about
// (40px, 40px) at 45deg + 15deg * (n - 1), and starts its turn -0.036s * n early.
constexpr std::string_view kStyle = R"(<style>
body,html{height:100%;display:flex;justify-content:center;align-items:center;margin-left:auto;margin-right:auto}
.centered-div{text-align:center}
.lds-roller,.lds-roller div,.lds-roller div:after{box-sizing:border-box}
.lds-roller{display:inline-block;position:relative;width:80px;height:80px}
.lds-roller div{animation:lds-roller 1.2s cubic-bezier(0.5,0,0.5,1) infinite;transform-origin:40px 40px}
.lds-roller div:after{content:" ";display:block;position:absolute;width:7.2px;height:7.2px;border-radius:50%;background:currentColor;margin:-3.6px 0 0 -3.6px}
.lds-roller div:nth-child(1){animation-delay:-0.036s}
.lds-roller div:nth-child(1):after{top:62.62742px;left:62.62742px}
.lds-roller div:nth-child(2){animation-delay:-0.072s}
.lds-roller div:nth-child(2):after{top:67.71281px;left:56px}
.lds-roller div:nth-child(3){animation-delay:-0.108s}
.lds-roller div:nth-child(3):after{top:70.90963px;left:48.28221px}
.lds-roller div:nth-child(4){animation-delay:-0.144s}
.lds-roller div:nth-child(4):after{top:72px;left:40px}
.lds-roller div:nth-child(5){animation-delay:-0.18s}
.lds-roller div:nth-child(5):after{top:70.90963px;left:31.71779px}
.lds-roller div:nth-child(6){animation-delay:-0.216s}
.lds-roller div:nth-child(6):after{top:67.71281px;left:24px}
.lds-roller div:nth-child(7){animation-delay:-0.252s}
.lds-roller div:nth-child(7):after{top:62.62742px;left:17.37258px}
.lds-roller div:nth-child(8){animation-delay:-0.288s}
.lds-roller div:nth-child(8):after{top:56px;left:12.28719px}
@keyframes lds-roller{0%{transform:rotate(0deg)}100%{transform:rotate(360deg)}}
</style>)";

// Ends in a slash because AppendAsset joins prefix and file with nothing between them.
constexpr std::string_view kImagePrefix = "/.vantral/x/cmd/quorvin/static/img/";
// Stops inside the src attribute, so the caller must add the address and then the closing quote
// and bracket.
constexpr std::string_view kVisibleImage =
    R"(<img id="image" style="width:100%;max-width:256px;" src=")";

// Appends the escaped address of a static file with the version as cache buster.
void AppendAsset(std::string& out, std::string_view prefix, std::string_view file,
                 std::string_view version) {
  // For pensive.webp and version 1.0 this gives
  // /.vantral/x/cmd/quorvin/static/img/pensive.webp?cacheBuster=1.0. A new version changes the
  // address, so a copy cached for a year under the old one is no longer used.
  AppendEscaped(out, prefix);
  AppendEscaped(out, file);
  out += "?cacheBuster=";
  AppendEscaped(out, version);
}

// A starting size, not a limit: the string still grows past it.
constexpr std::size_t kPageCapacity = 4096;

}  // namespace

void BaseOpen(std::string& out, const PageContext& page, std::string_view title) {
  out += "<!doctype html><html><head><title>";
  AppendEscaped(out, title);
  out += R"(</title><link rel="stylesheet" href=")";
  AppendEscaped(out, page.css_url);
  out += R"("><meta name="viewport" content="width=device-width, initial-scale=1.0">)";
  out += kStyle;
  out += R"(<script id="quorvin_version" type="application/json">)";
  // Browsers do not decode entities inside a script element, so html_escape here would leave them
  // in the value the page reads.
  AppendHTMLSafeJSON(out, page.version);
  out +=
      "\n</script></head><body id=\"top\"><main><center><h1 id=\"title\" class=\"centered-div\">";
  AppendEscaped(out, title);
  out += "</h1></center>";
}

void BaseClose(std::string& out) {
  out +=
      R"(<footer><center><p>Protected by <a href="https://quorvin.dev/">Quorvin</a> from )"
      R"(<a href="https://draventi.dev/">Draventi</a>.</p></center></footer></main></body></html>)";
}

void Index(std::string& out, std::string_view version) {
  out += R"(<div class="centered-div">)";
  out += kVisibleImage;
  AppendAsset(out, kImagePrefix, "pensive.webp", version);
  // Browsers generally load an image even when display:none hides it, so happy.webp can be ready
  // before it is shown.
  out += R"("> <img style="display:none;" src=")";
  AppendAsset(out, kImagePrefix, "happy.webp", version);
  out += R"("><p id="status">Loading...</p><script async type="module" src=")";
  AppendAsset(out, "/.vantral/x/cmd/quorvin/static/js/", "main.mjs", version);
  out += R"("></script><div id="spinner" class="lds-roller">)";
  // The count must match the nth-child(1) to nth-child(8) rules in kStyle, which give each dot its
  // place and delay.
  for (int i = 0; i < 8; ++i) out += "<div></div>";
  out +=
      "</div><noscript><p>Sadly, you must enable JavaScript to get past this challenge. This is "
      "required because AI companies have changed the social contract around how website hosting "
      "works. A no-JS solution is a work-in-progress.</p></noscript><div id=\"testarea\"></div>"
      "</div>";
}

void ErrorPage(std::string& out, std::string_view version, std::string_view message) {
  out += R"(<div class="centered-div">)";
  out += kVisibleImage;
  AppendAsset(out, kImagePrefix, "sad.webp", version);
  out += R"("><p>)";
  // The full stop is added below, so the message comes without one: "Not found" shows as "Not
  // found."
  AppendEscaped(out, message);
  out += R"(.</p><button onClick="window.location.reload();">Try again</button>)"
         R"(<p><a href="/">Go home</a></p></div>)";
}

std::string RenderChallengePage(std::string_view version, std::string_view css_url) {
  std::string out;
  out.reserve(kPageCapacity);
  Base(out, {version, css_url}, kChallengeTitle, [&](std::string& o) { Index(o, version); });
  return out;
}

std::string RenderErrorPage(std::string_view version, std::string_view css_url,
                            std::string_view message) {
  std::string out;
  out.reserve(kPageCapacity);
  Base(out, {version, css_url}, kErrorTitle,
       [&](std::string& o) { ErrorPage(o, version, message); });
  return out;
}

// The coroutine holds a reference to w and a view of html, not copies, so both must stay alive
// until the task finishes. A page passed as a temporary string has to be awaited in the same
// expression.
net::Task<void> WritePage(net::ResponseWriter& w, int status, std::string_view html) {
  w.header().set("Content-Type", "text/html; charset=utf-8");
  // A page stands in for whatever the client asked for: no cache may keep it for that URL
  // (a challenge stored by a CDN would be served to everybody), and no search engine index it.
  w.header().set("Cache-Control", "no-store");
  w.header().set("X-Robots-Tag", "noindex");
  w.write_header(status);
  co_await w.write(html);
}

}  // namespace quorvin::web
