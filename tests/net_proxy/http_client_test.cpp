// The GET client against a loopback target.
#include "lib/net/http_client.hpp"

#include <gtest/gtest.h>

#include "tests/net_proxy/upstream_fixture.hpp"

namespace quorvin::net {
namespace {

constexpr auto kLimit = std::chrono::seconds(10);

TEST(HttpGet, FollowsRedirectsAndReportsTheFinalStatus) {
  static TestServer target(target_app);
  const std::string base = "http://127.0.0.1:" + std::to_string(target.port());
  const auto cases = std::vector<std::pair<std::string, int>>{
      {"/status?code=200", 200}, {"/status?code=503", 503}, {"/redirect?n=10", 200}};
  for (const auto& [path, status] : cases) {
    auto got = HttpGet(base + path, kLimit, 1024);
    ASSERT_TRUE(got.ok()) << path << ": " << got.error().message();
    EXPECT_EQ(got->status, status) << path;
  }
  // Ten redirects still succeed, as the n=10 case shows; one more is an error. The message names
  // n=1, ten below the start at 11, so it carries the URL reached, not the one asked for.
  auto looping = HttpGet(base + "/redirect?n=11", kLimit, 1024);
  ASSERT_FALSE(looping.ok());
  EXPECT_EQ(looping.error().message(),
            "Get \"" + base + "/redirect?n=1\": stopped after 10 redirects");
}

TEST(HttpGet, ReadsTheBodyUpToTheLimit) {
  static TestServer target(target_app);
  const std::string base = "http://127.0.0.1:" + std::to_string(target.port());
  auto whole = HttpGet(base + "/echo", kLimit, 1 << 20);
  ASSERT_TRUE(whole.ok()) << whole.error().message();
  EXPECT_TRUE(whole->body.starts_with("GET /echo\n")) << whole->body;
  // Larger than one read and than the limit: only the first bytes are kept.
  auto cut = HttpGet(base + "/download?size=300000", kLimit, 100000);
  ASSERT_TRUE(cut.ok()) << cut.error().message();
  ASSERT_EQ(cut->body.size(), 100000u);
  // Index 99999 is the last byte kept: the body is cut at its end, and being too long is no error.
  EXPECT_EQ(cut->body[99999], pattern(99999));
}

TEST(HttpGet, GivesUpOnAPeerThatNeverAnswers) {
  auto silent = Listener::Open("127.0.0.1:0", 1);  // accepted by the kernel, never read
  const std::string url = "http://127.0.0.1:" + std::to_string((*silent)->port()) + "/metrics";
  // The listener has to stay open during this call, or the connection would be refused instead of
  // timing out.
  auto got = HttpGet(url, std::chrono::milliseconds(200), 1024);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "Get \"" + url + "\": timed out after 200ms");
}

TEST(HttpGet, WordsFailuresLikeAStandardClient) {
  unsigned short port;
  {
    // Port 0 makes the kernel pick a free port; leaving the block closes it again, so the request
    // finds no listener.
    auto probe = Listener::Open("127.0.0.1:0", 1);
    port = (*probe)->port();
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/metrics";
  auto refused = HttpGet(url, kLimit, 1024);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "Get \"" + url + "\": dial tcp 127.0.0.1:" +
                                           std::to_string(port) + ": connect: connection refused");
  // A host glued onto the loopback name does not resolve.
  auto glued = HttpGet("http://localhostexample.invalid:9090/metrics", kLimit, 1024);
  ASSERT_FALSE(glued.ok());
  EXPECT_TRUE(
      glued.error().message().starts_with("Get \"http://localhostexample.invalid:9090/metrics\": "
                                          "dial tcp: lookup localhostexample.invalid"))
      << glued.error().message();
}

}  // namespace
}  // namespace quorvin::net
