/*
 * Drives the router through its handler and judges it by the recorded response. Routes are
 * registered first with handlers that write their own names, so the body of an answer tells which
 * route was picked. The tests cover the choice between overlapping patterns, redirects to a
 * cleaned path or to a subtree, the 404 answer, and the patterns that registration refuses.
 */
#include "lib/net/router.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "lib/net/recorder.hpp"

namespace quorvin::net {
namespace {

// A handler that answers with its own name.
Handler named(const std::string& name) {
  // The name is held by the closure and not by the coroutine frame, so the handler must outlive
  // the task it returns.
  return [name](ResponseWriter& w, Request&) -> Task<void> { co_await w.write(name); };
}

// Going through AsHandler makes redirects and 404 answers visible too, not just the route lookup.
ResponseRecorder serve_route(const Router& router, std::string method, std::string target) {
  Request r = make_request(std::move(method), std::move(target));
  return record(router.AsHandler(), r);
}

// The test framework builds a new fixture for each test, so every one starts from the same table.
// The quorvin subtree is added before the api routes under it and still loses to them: the more
// specific path wins, not the earlier registration.
class MainTable : public ::testing::Test {
 protected:
  MainTable() {
    router.Handle("/.vantral/x/ornel/", named("ornel"));
    router.Handle("/.vantral/x/cmd/quorvin/", named("static"));
    router.Handle("POST /.vantral/x/cmd/quorvin/api/make-challenge", named("make"));
    router.Handle("GET /.vantral/x/cmd/quorvin/api/pass-challenge", named("pass"));
    router.Handle("GET /.vantral/x/cmd/quorvin/api/test-error", named("test-error"));
    router.Handle("/robots.txt", named("robots"));
    router.Handle("/", named("gate"));
  }
  Router router;
};

TEST_F(MainTable, PicksTheMostSpecificRouteTheMethodAllows) {
  struct Case {
    std::string method, target, handler;
  };
  // Method and path are weighed together. POST to make-challenge finds its own route, but GET
  // there has no exact match it may use and drops to the enclosing subtree, "static". HEAD is
  // served by a GET route.
  const Case cases[] = {
      {"GET", "/page?q=1", "gate"},
      {"GET", "/", "gate"},
      {"GET", "/robots.txt", "robots"},
      {"DELETE", "/robots.txt", "robots"},
      {"GET", "/robots.txt/", "gate"},  // an exact route does not cover a subtree
      {"GET", "/robots.txtx", "gate"},
      {"GET", "/.vantral/x/ornel/ornel.css", "ornel"},
      {"GET", "/.vantral/x/cmd/quorvin/", "static"},
      {"GET", "/.vantral/x/cmd/quorvin/static/js/main.mjs", "static"},
      {"POST", "/.vantral/x/cmd/quorvin/api/make-challenge", "make"},
      {"GET", "/.vantral/x/cmd/quorvin/api/make-challenge", "static"},  // no 405: falls through
      {"GET", "/.vantral/x/cmd/quorvin/api/pass-challenge?response=1", "pass"},
      {"HEAD", "/.vantral/x/cmd/quorvin/api/pass-challenge", "pass"},
      {"POST", "/.vantral/x/cmd/quorvin/api/pass-challenge", "static"},
      {"GET", "/.vantral/x/cmd/quorvin/api/test-error", "test-error"},
      {"GET", "/.vantral/x/cmd/quorvin/api/test-error/", "static"},
      {"GET", "/.vantral/x/cmd/quorvin%2Fapi%2Ftest-error", "test-error"},  // matched decoded
  };
  for (const Case& c : cases) {
    const ResponseRecorder w = serve_route(router, c.method, c.target);
    // The handlers set no status themselves, so 200 is what a bare write produces.
    EXPECT_EQ(w.status(), 200) << c.method << " " << c.target;
    EXPECT_EQ(w.body(), c.handler) << c.method << " " << c.target;
  }
}

TEST_F(MainTable, RedirectsToTheCleanedPathOrTheSubtree) {
  // The path is decoded, cleaned and escaped again, in that order. "/x/..%2Fb%20c%3F" decodes to
  // "/x/../b c?", cleans to "/b c?" and goes out as "/b%20c%3F"; left bare, the question mark
  // would start a query. Escapes already in the query keep their spelling. The slash redirect also
  // takes precedence over the catch-all "/", which would otherwise answer
  // "/.vantral/x/cmd/quorvin".
  const std::pair<std::string, std::string> cases[] = {
      {"/.vantral/x/cmd/quorvin", "/.vantral/x/cmd/quorvin/"},
      {"/.vantral/x/ornel?v=1", "/.vantral/x/ornel/?v=1"},
      {"/a/../b?x=1", "/b?x=1"},
      {"//x", "/x"},
      {"/a//b/", "/a/b/"},
      {"/./robots.txt", "/robots.txt"},
      {"/a/../.vantral/x/cmd/quorvin", "/.vantral/x/cmd/quorvin/"},  // one hop, not two
      {"/x/..%2Fb%20c%3F", "/b%20c%3F"},                             // escaped again
      {"/x/../caf%C3%A9?q=%C3%A9", "/caf%C3%A9?q=%C3%A9"},
      {"/x/../a?q=\xC3\xA9", "/a?q=%c3%a9"},  // raw bytes of the query made ASCII
  };
  for (const auto& [target, location] : cases) {
    const ResponseRecorder w = serve_route(router, "GET", target);
    EXPECT_EQ(w.status(), 301) << target;
    EXPECT_EQ(w.sent_headers().get("Location"), location) << target;
  }
}

TEST_F(MainTable, RedirectBodyOnlyForGet) {
  ResponseRecorder get = serve_route(router, "GET", "/a/../b?x=\"<");
  EXPECT_EQ(get.sent_headers().get("Content-Type"), "text/html; charset=utf-8");
  // The query comes from the client and lands inside an HTML attribute, so the quote and the "<"
  // must appear as entities.
  EXPECT_EQ(get.body(), "<a href=\"/b?x=&#34;&lt;\">Moved Permanently</a>.\n\n");

  // HEAD gets the same Content-Type as GET but no body; POST below gets neither.
  ResponseRecorder head = serve_route(router, "HEAD", "/a/../b");
  EXPECT_EQ(head.status(), 301);
  EXPECT_EQ(head.sent_headers().get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(head.body(), "");

  ResponseRecorder post = serve_route(router, "POST", "/a/../b");
  EXPECT_EQ(post.status(), 301);
  EXPECT_FALSE(post.sent_headers().has("Content-Type"));
  EXPECT_EQ(post.body(), "");
}

TEST(Router, NotFoundWithoutCatchAll) {
  Router router;
  router.Handle("/metrics", named("metrics"));
  router.Handle("GET /debug/vars", named("vars"));
  router.Handle("/.vantral/x/ornel/", named("ornel"));

  EXPECT_EQ(serve_route(router, "HEAD", "/debug/vars").body(), "vars");
  // With no "/" route nothing catches the rest. A path known only for another method also gives
  // 404, not 405, and "/metrics" does not cover "/metrics/".
  for (const auto& [method, target] : std::initializer_list<std::pair<std::string, std::string>>{
           {"GET", "/"}, {"GET", "/other"}, {"POST", "/debug/vars"}, {"GET", "/metrics/"}}) {
    const ResponseRecorder w = serve_route(router, method, target);
    EXPECT_EQ(w.status(), 404) << method << " " << target;
    EXPECT_EQ(w.body(), "404 page not found\n");
    EXPECT_EQ(w.sent_headers().get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.sent_headers().get("X-Content-Type-Options"), "nosniff");
  }
}

// On one path the exact method wins, then the route without a method. HEAD takes its own route
// here although the GET one could serve it too.
TEST(Router, MethodPrecedenceOnOnePath) {
  Router router;
  router.Handle("/x", named("any"));
  router.Handle("GET /x", named("get"));
  router.Handle("HEAD /x", named("head"));
  router.Handle("POST /x/", named("post-tree"));
  EXPECT_EQ(serve_route(router, "GET", "/x").body(), "get");
  EXPECT_EQ(serve_route(router, "HEAD", "/x").body(), "head");
  EXPECT_EQ(serve_route(router, "PUT", "/x").body(), "any");
  // "/x" has a route of its own, so there is no redirect to the POST subtree.
  EXPECT_EQ(serve_route(router, "POST", "/x").body(), "any");
  EXPECT_EQ(serve_route(router, "POST", "/x/y").body(), "post-tree");
  // "/x" is exact and the subtree takes only POST, so nothing is left for GET.
  EXPECT_EQ(serve_route(router, "GET", "/x/y").status(), 404);

  // Only a subtree the method may use triggers the slash redirect.
  Router posts;
  posts.Handle("POST /api/", named("api"));
  // A redirect here would send the client to "/api/", which has no route for GET either.
  EXPECT_EQ(serve_route(posts, "GET", "/api").status(), 404);
  EXPECT_EQ(serve_route(posts, "POST", "/api").status(), 301);
}

TEST(Router, RejectsMalformedAndRepeatedPatterns) {
  Router router;
  router.Handle("GET /x", named("a"));
  router.Handle("/x", named("b"));  // another method set: no conflict
  EXPECT_THROW(router.Handle("GET /x", named("c")), std::logic_error);
  EXPECT_THROW(router.Handle("/x", named("c")), std::logic_error);
  // In turn: nothing at all, a path without its leading slash, the same after a method, a method
  // with no path, a character not allowed in a method, and an empty method.
  for (const char* bad : {"", "x", "GET x", "GET ", "G(T /x", " /x"}) {
    EXPECT_THROW(router.Handle(bad, named("c")), std::logic_error) << bad;
  }
  // "/y" is not registered yet, so the throw can come only from the empty handler and not from a
  // repeated pattern.
  EXPECT_THROW(router.Handle("/y", Handler{}), std::logic_error);
}

}  // namespace
}  // namespace quorvin::net
