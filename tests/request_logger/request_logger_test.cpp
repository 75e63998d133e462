// The request logger renders its members only for records that are written, in the same
// layout as members fixed up front.
#include "lib/request_logger.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/slog/init_slog.hpp"
#include "lib/net/recorder.hpp"
#include "tests/slog/capture.hpp"

namespace quorvin {
namespace {

using slog::Attr;

TEST(RequestLogger, MembersInPlaceReadWhenWritten) {
  slog::testing::Capture out;
  // RequestLogger is given no handler, so its records reach this capture through the default
  // logger set up here.
  slog::InitSlog("INFO", out.writer(), slog::testing::fixedClock());
  net::Request r = net::make_request("POST", "/page");
  r.host = "example.org";
  r.headers.add("User-Agent", "Mozilla/5.0");
  r.headers.add("X-Real-Ip", "10.0.0.1");
  const policy::CheckResult result{"bot/generic-browser", "CHALLENGE"};
  const slog::Logger lg = RequestLogger(r, result);

  lg.Debug("off");
  // The members expected below don't include this header, so adding it late leaves them as they
  // are.
  r.headers.add("X-Quorvin-Status", "PASS-BRIEF");  // the gate annotates after deriving
  lg.Info("on", Attr("path", "/page"));
  lg.With(Attr("after", 1)).Info("derived");
  RequestLogger(r).Info("plain");

  ASSERT_EQ(out.lines->size(), 3u);
  const std::string members =
      R"("check_result":{"name":"bot/generic-browser","rule":"CHALLENGE"},"user_agent":)"
      R"("Mozilla/5.0","accept_language":"","priority":"","x-forwarded-for":"",)"
      R"("x-real-ip":"10.0.0.1","request":{"method":"POST","host":"example.org","path":"/page"})";
  // The match runs from the message to the closing brace, which fixes the order: request members
  // first, then the record's own, with nothing after them.
  EXPECT_NE((*out.lines)[0].find(R"("msg":"on",)" + members + R"(,"path":"/page"})"),
            std::string::npos)
      << (*out.lines)[0];
  // A member added with With comes after the request members, since it was added to the derived
  // logger later.
  EXPECT_NE((*out.lines)[1].find(R"("msg":"derived",)" + members + R"(,"after":1})"),
            std::string::npos)
      << (*out.lines)[1];
  // Without a check result its member is left out altogether, and the user agent follows the
  // message directly.
  EXPECT_NE((*out.lines)[2].find(R"("msg":"plain","user_agent":"Mozilla/5.0",)"), std::string::npos)
      << (*out.lines)[2];
}

int renders = 0;
// Appends one whole member, with its leading comma, straight to the record. The first pointer must
// lead to a std::string that is still alive when a record is written; the second is unused.
void countingRender(std::string& out, const void* first, const void*) {
  ++renders;
  out += R"(,"k":")";
  out += *static_cast<const std::string*>(first);
  out += '"';
}

TEST(Logger, DeferredMembersKeepTheirPlaceAndCostNothingWhenOff) {
  slog::testing::Capture out;
  slog::Logger base(std::make_shared<const slog::Handler>(slog::LevelInfo, out.writer(),
                                                          slog::testing::fixedClock()));
  const std::string value = "v";
  const slog::Logger lg = base.With(Attr("a", 1)).WithDeferred(countingRender, &value);
  lg.Debug("off");
  EXPECT_EQ(renders, 0);
  // Deferring the same callback again writes "k" twice, since nothing is merged. Both stand
  // between "a", fixed earlier, and the record's own "b".
  lg.WithDeferred(countingRender, &value).Info("twice", Attr("b", 2));
  ASSERT_EQ(out.lines->size(), 1u);
  EXPECT_NE((*out.lines)[0].find(R"("msg":"twice","a":1,"k":"v","k":"v","b":2})"),
            std::string::npos)
      << (*out.lines)[0];
}

}  // namespace
}  // namespace quorvin
