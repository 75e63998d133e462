// The gate's pass-token checks with tokens minted by this server's own key: what a client can
// only get through the key (expired, exp-less, odd nonces) is made here directly.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "internal/slog/init_slog.hpp"
#include "lib/net/recorder.hpp"
#include "lib/server.hpp"
#include "lib/token/base64url.hpp"
#include "lib/utils/sha256sum.hpp"
#include "sodium.h"
#include "tests/net_server/loopback.hpp"

namespace quorvin {
namespace {

constexpr std::string_view kBrowser =
    "Mozilla/5.0 (X11; Linux x86_64) Gecko/20100101 Firefox/120.0";

// Every log record the process writes, kept for the assertions.
std::vector<std::string>& records() {
  static std::vector<std::string> kept;
  return kept;
}
std::mutex recordsMutex;

class Gate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    slog::InitSlog(
        "DEBUG",
        [](std::string_view record) {
          std::lock_guard lock(recordsMutex);
          records().emplace_back(record);
        },
        slog::Now);
  }

  Gate() : upstream_(answer) {
    auto built = New("http://127.0.0.1:" + std::to_string(upstream_.port()), "", 0);
    if (!built) throw std::runtime_error(built.error().message());
    server_ = std::move(*built);
  }

  // The upstream names the pass status it was told about.
  static net::Task<void> answer(net::ResponseWriter& w, net::Request& r) {
    co_await net::reply(w, 200, "upstream " + std::string(r.headers.get("X-Quorvin-Status")));
  }

  // A token signed with this server's key over any claims.
  std::string sign(const boost::json::object& claims) const {
    std::string signing = token::Base64URLEncode(R"({"alg":"EdDSA","typ":"JWT"})") + "." +
                          token::Base64URLEncode(boost::json::serialize(claims));
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(signing.data()),
                         signing.size(), server_->keys.secret.data());
    return signing + "." +
           token::Base64URLEncode(std::string_view(reinterpret_cast<char*>(sig), sizeof sig));
  }

  net::Request browse(const std::string& cookie) const {
    net::Request r = net::make_request("GET", "/page");
    r.headers.add("User-Agent", std::string(kBrowser));
    r.headers.add("Cookie", "vantral-x-cmd-quorvin-auth=" + cookie);
    return r;
  }

  net::ResponseRecorder visit(const std::string& cookie) {
    net::Request r = browse(cookie);
    return net::record([this](net::ResponseWriter& w,
                              net::Request& req) { return server_->MaybeReverseProxy(w, req); },
                       r);
  }

  boost::json::object validClaims(double nonce, std::int64_t hashedNonce) const {
    net::Request r = browse("");
    const std::string challenge = server_->challengeFor(r);
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    return {{"challenge", challenge},
            {"nonce", nonce},
            {"response", *utils::SHA256sum(challenge + std::to_string(hashedNonce))},
            {"iat", now},
            {"nbf", now - 60},
            {"exp", now + 604800}};
  }

  static bool challenged(const net::ResponseRecorder& w) {
    return w.body().find("id=\"spinner\"") != std::string::npos;
  }

  static std::size_t logged(std::string_view message) {
    std::lock_guard lock(recordsMutex);
    std::size_t n = 0;
    for (const std::string& r : records()) {
      if (r.find("\"msg\":\"" + std::string(message) + "\"") != std::string::npos) ++n;
    }
    return n;
  }

  net::TestServer upstream_;
  std::unique_ptr<Server> server_;
};

TEST_F(Gate, TimeClaimsDecideBeforeSampling) {
  boost::json::object expired = validClaims(0, 0);
  expired["exp"] = expired["iat"].as_int64() - 1;
  boost::json::object noExp = validClaims(0, 0);
  noExp.erase("exp");

  const std::size_t invalid = logged("invalid token"), exp = logged("exp is not int64");
  for (const auto& claims : {expired, noExp}) {
    net::ResponseRecorder w = visit(sign(claims));
    EXPECT_EQ(w.status(), 200);
    EXPECT_TRUE(challenged(w));
    EXPECT_NE(w.sent_headers().get("Set-Cookie").find("Max-Age=0"), std::string_view::npos);
  }
  EXPECT_EQ(logged("invalid token"), invalid + 1);
  EXPECT_EQ(logged("exp is not int64"), exp + 1);
}

TEST_F(Gate, ScreeningTruncatesTheNonceAndRecomputesTheResponse) {
  // 12.9 is used as 12: never refused. A response for 12 with the nonce 13 is refused whenever
  // the request is screened (11 in 100: over 300 requests all but certain to happen).
  const std::string truncating = sign(validClaims(12.9, 12));
  const std::string mismatched = sign(validClaims(13, 12));
  int refusedTruncating = 0, refusedMismatched = 0, full = 0;
  for (int i = 0; i < 300; ++i) {
    net::ResponseRecorder a = visit(truncating);
    if (challenged(a)) ++refusedTruncating;
    if (a.body() == "upstream PASS-FULL") ++full;
    if (challenged(visit(mismatched))) ++refusedMismatched;
  }
  EXPECT_EQ(refusedTruncating, 0);
  EXPECT_GT(full, 0);
  EXPECT_GT(refusedMismatched, 0);
  EXPECT_LT(refusedMismatched, 100);
}

TEST_F(Gate, ValidTokenReachesTheUpstreamWithItsStatus) {
  net::ResponseRecorder w = visit(sign(validClaims(5, 5)));
  EXPECT_EQ(w.status(), 200);
  EXPECT_TRUE(w.body() == "upstream PASS-BRIEF" || w.body() == "upstream PASS-FULL") << w.body();
  EXPECT_EQ(w.sent_headers().get("Set-Cookie"), "");
}

}  // namespace
}  // namespace quorvin
