// Path cleaning and route matching over request targets as a client writes them.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz/check.hpp"
#include "lib/net/path_clean.hpp"
#include "lib/net/recorder.hpp"
#include "lib/net/router.hpp"

using namespace quorvin;

namespace {

// The coroutine reads `text` through the closure, not from its own frame, so the closure must
// outlive each task started from it; routes() keeps its router until the process ends.
net::Handler answer(std::string text) {
  return [text](net::ResponseWriter& w, net::Request&) -> net::Task<void> {
    co_await net::reply(w, 200, text);
  };
}

// Built on the first call and shared by later inputs; it is never deleted, so no destructor runs
// at exit.
const net::Router& routes() {
  static net::Router* router = [] {
    auto* r = new net::Router;
    r->Handle("/.vantral/x/ornel/", answer("ornel"));
    r->Handle("/.vantral/x/cmd/quorvin/", answer("static"));
    r->Handle("POST /.vantral/x/cmd/quorvin/api/make-challenge", answer("make"));
    r->Handle("GET /.vantral/x/cmd/quorvin/api/pass-challenge", answer("pass"));
    r->Handle("/robots.txt", answer("robots"));
    r->Handle("/", answer("gate"));
    return r;
  }();
  return *router;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The lowest bit of the first byte picks the method: '1' (0x31) gives GET, '0' (0x30) gives
  // POST.
  const std::string_view method = (data[0] & 1) ? "GET" : "POST";
  const std::string_view path(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::string cleaned = net::path_clean(path);
  // Cleaning must be idempotent: a second pass may change nothing.
  FUZZ_CHECK(net::path_clean(cleaned) == cleaned);
  const std::string route = net::clean_route_path(path);
  FUZZ_CHECK(!route.empty() && route[0] == '/');
  FUZZ_CHECK(net::is_clean_route_path(path) == (route == path));
  FUZZ_CHECK(net::is_clean_route_path(route));
  net::path_base(path);

  net::Request request;
  try {
    // A target refused with invalid_argument ends the run quietly; another exception type would
    // escape and count as a crash.
    request = net::make_request(std::string(method), std::string(path));
  } catch (const std::invalid_argument&) {
    return 0;
  }
  net::ResponseRecorder w = net::record(routes().AsHandler(), request);
  if (w.status() == 301) {
    // A redirect names a clean place on this site, never another host.
    const std::string_view location = w.sent_headers().get("Location");
    FUZZ_CHECK(!location.empty() && location[0] == '/');
    // Browsers read both "//host" and "/\host" as another host, so the second character matters
    // too; "/" alone has none.
    FUZZ_CHECK(location.size() < 2 || (location[1] != '/' && location[1] != '\\'));
  } else {
    // The catch-all takes whatever no other pattern claims.
    FUZZ_CHECK(w.status() == 200);
  }
  return 0;
}
