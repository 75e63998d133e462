#include <gtest/gtest.h>

#include <chrono>

#include "lib/net/recorder.hpp"
#include "lib/utils/clear_cookie.hpp"
#include "lib/utils/pass_cookie.hpp"
#include "tests/metrics/recording_writer.hpp"

namespace quorvin::utils {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

system_clock::time_point At(year_month_day date, nanoseconds time_of_day) {
  return system_clock::time_point(sys_days(date).time_since_epoch() + time_of_day);
}

TEST(PassCookie, HeaderTextsInTheirAttributeOrder) {
  EXPECT_EQ(PassCookieHeader("aB-_.c.d", At(2025y / March / 20, 12h + 500ms), false),
            "vantral-x-cmd-quorvin-auth=aB-_.c.d; Path=/; Expires=Thu, 27 Mar 2025 12:00:00 GMT; "
            "HttpOnly; SameSite=Lax");
  EXPECT_EQ(PassCookieHeader("t", At(1994y / October / 30, 8h + 49min + 37s), true),
            "vantral-x-cmd-quorvin-auth=t; Path=/; Expires=Sun, 06 Nov 1994 08:49:37 GMT; "
            "HttpOnly; Secure; SameSite=Lax");
  EXPECT_EQ(ClearCookieHeader(At(2025y / March / 20, 12h)),
            "vantral-x-cmd-quorvin-auth=; Path=/; Expires=Thu, 20 Mar 2025 11:00:00 GMT; "
            "Max-Age=0; HttpOnly; SameSite=Lax");
  EXPECT_EQ(ClearCookieHeader(At(2025y / January / 1, 30min)),
            "vantral-x-cmd-quorvin-auth=; Path=/; Expires=Tue, 31 Dec 2024 23:30:00 GMT; "
            "Max-Age=0; HttpOnly; SameSite=Lax");
}

TEST(PassCookie, SecureOnlyWhenTheFrontProxySaysHttps) {
  const std::pair<const char*, bool> cases[] = {
      {nullptr, false},       {"http", false},   {"https", true},
      {"HTTPS", true},        {" https ", true}, {"https, http", true},
      {"http, https", false}, {"httpss", false}, {"", false},
  };
  for (const auto& [proto, secure] : cases) {
    net::Request r = net::make_request("GET", "/");
    if (proto != nullptr) r.headers.add("X-Forwarded-Proto", proto);
    EXPECT_EQ(ArrivedOverHTTPS(r), secure) << (proto ? proto : "(none)");
  }
}

TEST(PassCookie, WritersAddOneSetCookieEachBesideOthers) {
  testing::RecordingWriter w;
  w.header().add("Set-Cookie", "other=1");
  SetPassCookie(w, "a.b.c", net::make_request("GET", "/"));
  ClearCookie(w);
  const auto cookies = w.header().values("Set-Cookie");
  ASSERT_EQ(cookies.size(), 3u);
  EXPECT_EQ(cookies[0], "other=1");
  EXPECT_TRUE(cookies[1].starts_with("vantral-x-cmd-quorvin-auth=a.b.c; Path=/; Expires="));
  EXPECT_TRUE(cookies[1].ends_with(" GMT; HttpOnly; SameSite=Lax"));
  EXPECT_TRUE(cookies[2].starts_with("vantral-x-cmd-quorvin-auth=; Path=/; Expires="));
  EXPECT_TRUE(cookies[2].ends_with(" GMT; Max-Age=0; HttpOnly; SameSite=Lax"));
}

}  // namespace
}  // namespace quorvin::utils
