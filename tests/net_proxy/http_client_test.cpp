// The GET client against a loopback target.
#include "lib/net/http_client.hpp"

#include <gtest/gtest.h>

#include "tests/net_proxy/upstream_fixture.hpp"

namespace quorvin::net {
namespace {

TEST(HttpGetStatus, FollowsRedirectsAndReportsTheFinalStatus) {
  static TestServer target(target_app);
  const std::string base = "http://127.0.0.1:" + std::to_string(target.port());
  const auto cases = std::vector<std::pair<std::string, int>>{
      {"/status?code=200", 200}, {"/status?code=503", 503}, {"/redirect?n=10", 200}};
  for (const auto& [path, status] : cases) {
    auto got = HttpGetStatus(base + path);
    ASSERT_TRUE(got.ok()) << path << ": " << got.error().message();
    EXPECT_EQ(*got, status) << path;
  }
  auto looping = HttpGetStatus(base + "/redirect?n=11");
  ASSERT_FALSE(looping.ok());
  EXPECT_EQ(looping.error().message(),
            "Get \"" + base + "/redirect?n=1\": stopped after 10 redirects");
}

TEST(HttpGetStatus, WordsFailuresLikeAStandardClient) {
  unsigned short port;
  {
    auto probe = Listener::Open("127.0.0.1:0", 1);
    port = (*probe)->port();
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/metrics";
  auto refused = HttpGetStatus(url);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "Get \"" + url + "\": dial tcp 127.0.0.1:" +
                                           std::to_string(port) + ": connect: connection refused");
  // A host glued onto the loopback name does not resolve.
  auto glued = HttpGetStatus("http://localhostexample.invalid:9090/metrics");
  ASSERT_FALSE(glued.ok());
  EXPECT_TRUE(
      glued.error().message().starts_with("Get \"http://localhostexample.invalid:9090/metrics\": "
                                          "dial tcp: lookup localhostexample.invalid"))
      << glued.error().message();
}

}  // namespace
}  // namespace quorvin::net
