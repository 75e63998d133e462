// The gate's handlers in-process with every seam fixed: the clock, the jitter draw, the
// blocklist and the forwarder. A request goes in, the response and what the forwarder and the
// blocklist saw come out; both executors (inline proxy and forward auth) on the same facts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/slog/init_slog.hpp"
#include "lib/gate_server.hpp"
#include "lib/net/recorder.hpp"
#include "tests/gate/signed_pass.hpp"

namespace quorvin {
namespace {

using std::chrono::system_clock;

constexpr std::string_view kBrowser = "Mozilla/5.0 (X11; Linux x86_64) Firefox/120.0";
const system_clock::time_point kNow = system_clock::from_time_t(1742464800);
// Order matters: a browser asking for /admin fits both rules and gets DENY from the first, as the
// deny case below expects. curl on /page fits neither and falls to default/allow.
constexpr const char* kPolicy = R"({"dnsbl": true, "bots": [
  {"name": "admin", "path_regex": "^/admin", "action": "DENY"},
  {"name": "browser", "user_agent_regex": "Mozilla", "action": "CHALLENGE"}]})";

// Every log record the process writes, kept for the assertions.
std::mutex recordsMutex;
// Callers hold recordsMutex while they use the list. It is never emptied, so tests compare counts
// from before and after a request.
std::vector<std::string>& records() {
  static std::vector<std::string> kept;
  return kept;
}

// Counts records whose msg field is exactly the message: the quotes on both sides keep "invalid
// token" from matching a longer text that contains it.
std::size_t logged(std::string_view message) {
  std::lock_guard lock(recordsMutex);
  std::size_t n = 0;
  for (const std::string& r : records()) {
    if (r.find("\"msg\":\"" + std::string(message) + "\"") != std::string::npos) ++n;
  }
  return n;
}

// Runs a real server whose outside contacts are seams. The seams capture this and read draw_ and
// listing_ at each call, so a test can change them between requests, and they append what they see
// to lookedUp_ and forwarded_.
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

  Gate() {
    // A file of its own: every test runs as a process of its own, many at once.
    char path[] = "/tmp/quorvin-gate-policy-XXXXXX";
    // mkstemp writes the chosen name back into path, so path has to be a writable array.
    const int fd = mkstemp(path);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    policyPath_ = path;
    // The temporary stream is closed at the end of this statement, so the whole policy is written
    // out before New reads it.
    std::ofstream(policyPath_) << kPolicy;
    GateSeams seams{.clock = [] { return kNow; },
                    .jitterDraw = [this] { return draw_; },
                    .lookUp = [this](dnsbl::Address address) -> net::Task<dnsbl::LookupResult> {
                      lookedUp_.push_back(dnsbl::Reverse(address));
                      co_return dnsbl::LookupResult{listing_, {}};
                    },
                    .forward = [this](net::ResponseWriter& w, net::Request& r) -> net::Task<void> {
                      forwarded_.push_back(r.headers);
                      co_await net::reply(w, 200, "upstream");
                    }};
    auto built = New("http://127.0.0.1:9", policyPath_, 2, {}, std::move(seams));
    if (!built) throw std::runtime_error(built.error().message());
    server_ = std::move(*built);
  }
  ~Gate() override { std::remove(policyPath_.c_str()); }

  // validPass() takes its challenge from a request built here, so its passes fit the other
  // requests built here, whatever their path.
  net::Request browse(std::string target, std::string_view cookie = "") const {
    net::Request r = net::make_request("GET", std::move(target));
    r.headers.add("User-Agent", kBrowser);
    r.headers.add("X-Real-Ip", "192.0.2.7");
    if (!cookie.empty())
      r.headers.add("Cookie", "vantral-x-cmd-quorvin-auth=" + std::string(cookie));
    return r;
  }
  // The same request as a front proxy asks about it.
  static net::Request asCheck(const net::Request& original) {
    net::Request check = net::make_request("GET", "/.vantral/x/cmd/quorvin/api/check");
    check.headers = original.headers;
    check.headers.add("X-Forwarded-Uri", original.target);
    return check;
  }
  // Takes the handler as a template argument, so one body serves every handler of this signature.
  // r is a parameter by value and so lives until record returns.
  template <auto Handler>
  net::ResponseRecorder serve(net::Request r) {
    return net::record(
        [this](net::ResponseWriter& w, net::Request& req) { return (*server_.*Handler)(w, req); },
        r);
  }
  net::ResponseRecorder inline_(net::Request r) {
    return serve<&Server::MaybeReverseProxy>(std::move(r));
  }
  net::ResponseRecorder check(net::Request r) { return serve<&Server::ForwardAuth>(std::move(r)); }

  std::string validPass() const {
    return testing::SignPass(server_->keys.signer(),
                             testing::PassClaims(server_->challengeFor(browse("/")), 5, 5, kNow));
  }

  static bool challengePage(const net::ResponseRecorder& w) {
    return w.body().find("id=\"spinner\"") != std::string::npos;
  }
  static bool clearsCookie(const net::ResponseRecorder& w) {
    return w.sent_headers().get("Set-Cookie").find("Max-Age=0") != std::string_view::npos;
  }

  // 50 leaves a pass unscreened; tests set a low draw when they want the full check.
  int draw_ = 50;
  dnsbl::DroneBLResponse listing_ = dnsbl::DroneBLResponse::AllGood;
  std::vector<std::string> lookedUp_;
  std::vector<net::Headers> forwarded_;
  std::string policyPath_;
  // Declared last and so destroyed first, while the members its seams refer to still exist.
  std::unique_ptr<Server> server_;
};

// Sends each request through the proxy and then as a check. The two must agree on the decision,
// the cookie and the page, but not on the status: the proxy shows denial and challenge as 200, the
// check answers 403 and 401.
TEST_F(Gate, BothExecutorsActOnTheSameVerdict) {
  const struct {
    const char* name;
    std::string_view userAgent;
    std::string target;
    bool withPass;
    int draw;
    int inlineStatus, checkStatus;
    std::string_view rule, action, status;
  } cases[] = {
      {"no rule", "curl/8.0", "/page", false, 50, 200, 200, "default/allow", "ALLOW", ""},
      {"deny", kBrowser, "/admin", false, 50, 200, 403, "", "", ""},
      {"challenge", kBrowser, "/page", false, 50, 200, 401, "", "", ""},
      {"pass, brief", kBrowser, "/page", true, 50, 200, 200, "bot/browser", "CHALLENGE",
       "PASS-BRIEF"},
      {"pass, screened", kBrowser, "/page", true, 3, 200, 200, "bot/browser", "CHALLENGE",
       "PASS-FULL"},
  };
  for (const auto& c : cases) {
    draw_ = c.draw;
    net::Request r = browse(c.target, c.withPass ? validPass() : "");
    r.headers.set("User-Agent", std::string(c.userAgent));
    // A client's own decision headers never pass for the gate's.
    r.headers.add("X-Quorvin-Status", "PASS-FULL");
    // Lower case, because header names are compared without regard to case and the forged line
    // must go under either spelling.
    r.headers.add("x-quorvin-rule", "bot/forged");

    forwarded_.clear();
    const net::ResponseRecorder w = inline_(r);
    EXPECT_EQ(w.status(), c.inlineStatus) << c.name;
    const bool forwards = !c.rule.empty();
    ASSERT_EQ(forwarded_.size(), forwards ? 1u : 0u) << c.name;
    if (forwards) {
      EXPECT_EQ(w.body(), "upstream") << c.name;
      // Comparing the whole list of values proves that the forged one was removed, not just that
      // the gate's value comes first.
      EXPECT_EQ(forwarded_[0].values("X-Quorvin-Rule"), std::vector<std::string_view>{c.rule});
      EXPECT_EQ(forwarded_[0].values("X-Quorvin-Action"), std::vector<std::string_view>{c.action});
      EXPECT_EQ(forwarded_[0].get("X-Quorvin-Status"), c.status) << c.name;
      // Without a pass the header must be absent, not present with an empty value, which the line
      // above could not tell apart.
      EXPECT_EQ(forwarded_[0].values("X-Quorvin-Status").size(), c.status.empty() ? 0u : 1u);
    }

    forwarded_.clear();
    const net::ResponseRecorder a = check(asCheck(r));
    EXPECT_TRUE(forwarded_.empty()) << c.name;
    EXPECT_EQ(a.status(), c.checkStatus) << c.name;
    EXPECT_EQ(a.sent_headers().get("X-Quorvin-Rule"), c.rule) << c.name;
    EXPECT_EQ(a.sent_headers().get("X-Quorvin-Action"), c.action) << c.name;
    EXPECT_EQ(a.sent_headers().get("X-Quorvin-Status"), c.status) << c.name;
    EXPECT_EQ(clearsCookie(a), clearsCookie(w)) << c.name;
    if (c.checkStatus == 401) {
      EXPECT_TRUE(challengePage(w) && challengePage(a)) << c.name;
    }
    if (c.checkStatus == 403) {
      EXPECT_EQ(a.body(), w.body()) << c.name;
      EXPECT_NE(a.body().find("Access Denied: error code "), std::string::npos);
    }
    if (forwards) {
      EXPECT_EQ(a.body(), "") << c.name;
    }
  }
}

// The second request goes through the other handler, yet lookedUp_ holds one entry: both handlers
// share the cached answer.
TEST_F(Gate, BlocklistAnswersAreLookedUpOnceAndCached) {
  listing_ = dnsbl::DroneBLResponse::OpenProxy;
  const net::ResponseRecorder first = inline_(browse("/page"));
  const net::ResponseRecorder second = check(asCheck(browse("/page")));
  EXPECT_EQ(lookedUp_, std::vector<std::string>{"7.2.0.192"});
  EXPECT_TRUE(forwarded_.empty());
  EXPECT_EQ(first.status(), 200);
  EXPECT_EQ(second.status(), 403);
  for (const auto* w : {&first, &second}) {
    EXPECT_NE(w->body().find("DroneBL reported an entry: OpenProxy, see "
                             "https://dronebl.org/lookup?ip=192.0.2.7"),
              std::string::npos);
    EXPECT_FALSE(clearsCookie(*w));
  }
}

// With curl as the client only the path rule can match, so 403 proves that the gate saw /admin in
// the header, after dropping the query or host, decoding %61 to a, or resolving the dot segments.
TEST_F(Gate, ForwardAuthReadsTheOriginalRequest) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  } cases[] = {
      {"no original URI", {}, 400},
      {"neither path nor absolute URI", {{"X-Forwarded-Uri", "admin"}}, 400},
      {"malformed escape", {{"X-Forwarded-Uri", "/a%zz"}}, 400},
      {"path outside the policy", {{"X-Forwarded-Uri", "/public"}}, 200},
      {"with a query", {{"X-Forwarded-Uri", "/admin?next=/public"}}, 403},
      {"nginx's header", {{"X-Original-URI", "/admin"}}, 403},
      {"absolute form", {{"X-Forwarded-Uri", "https://example.com/admin?x=1"}}, 403},
      {"encoded path", {{"X-Forwarded-Uri", "/%61dmin"}}, 403},
      {"dot segments", {{"X-Forwarded-Uri", "/public/../admin"}}, 403},
  };
  for (const auto& c : cases) {
    // The check's own method and its ?u=/admin query must have no effect: the /public case still
    // gets 200.
    net::Request r = net::make_request("POST", "/.vantral/x/cmd/quorvin/api/check?u=/admin");
    r.headers.add("User-Agent", "curl/8.0");
    for (const auto& [name, value] : c.headers) r.headers.add(name, value);
    const net::ResponseRecorder w = check(std::move(r));
    EXPECT_EQ(w.status(), c.status) << c.name;
    // The two kinds of 400 differ in their text: with no header at all it names the two that are
    // read, otherwise it says what is wrong with the value.
    if (c.status == 400) {
      EXPECT_NE(w.body().find(c.headers.empty() ? "X-Forwarded-Uri or X-Original-URI"
                                                : "neither a path nor an absolute URI"),
                std::string::npos)
          << c.name << ": " << w.body();
    }
  }
  EXPECT_TRUE(forwarded_.empty());
}

TEST_F(Gate, ARepeatedCheckServesThePageWithoutRecordingTheDecisionAgain) {
  net::Request r = asCheck(browse("/admin"));
  const std::size_t denies = logged("explicit deny");
  EXPECT_EQ(check(r).status(), 403);
  // Marks the check as a repeat: the same 403 page is served, but the count rises by one over both
  // checks, not by two.
  r.headers.add("X-Quorvin-Repeat", "1");
  const net::ResponseRecorder again = check(r);
  EXPECT_EQ(again.status(), 403);
  EXPECT_NE(again.body().find("Access Denied: error code "), std::string::npos);
  EXPECT_EQ(logged("explicit deny"), denies + 1);
}

TEST_F(Gate, ForwardAuthTakesTheClientAddressFromTheFrontProxy) {
  // The challenge a pass is bound to is the client's: X-Real-Ip, else the last
  // X-Forwarded-For entry, the one the front proxy added.
  listing_ = dnsbl::DroneBLResponse::OpenProxy;
  net::Request r = net::make_request("GET", "/.vantral/x/cmd/quorvin/api/check");
  r.headers.add("X-Forwarded-Uri", "/page");
  r.headers.add("X-Forwarded-For", "10.0.0.1, 10.0.0.2");
  // Two header lines count as one list. Its last entry wins, and the blanks around it are cut off.
  r.headers.add("X-Forwarded-For", "198.51.100.1 , 203.0.113.9 ");
  check(r);
  // Added while X-Forwarded-For is still there, to show that X-Real-Ip wins. The address differs
  // from the first, so the cache cannot hide the second lookup.
  r.headers.add("X-Real-Ip", "192.0.2.44");
  check(r);
  EXPECT_EQ(lookedUp_, (std::vector<std::string>{"9.113.0.203", "44.2.0.192"}));
}

TEST_F(Gate, RefusedPassesAreLoggedAndClearTheCookie) {
  boost::json::object noExp = testing::PassClaims(server_->challengeFor(browse("/")), 5, 5, kNow);
  // The claims are signed after this, so the cookie gets past the signature and is refused for the
  // missing exp alone.
  noExp.erase("exp");
  const std::size_t invalid = logged("invalid token"), exp = logged("exp is not int64"),
                    requested = logged("challenge requested");
  // Each cookie fails at its own step, so each of the first two messages rises by one, while both
  // requests end in a challenge and raise the third by two.
  for (const std::string& cookie :
       {std::string("x.y.z"), testing::SignPass(server_->keys.signer(), noExp)}) {
    const net::ResponseRecorder w = inline_(browse("/page", cookie));
    EXPECT_EQ(w.status(), 200);
    EXPECT_TRUE(challengePage(w));
    EXPECT_TRUE(clearsCookie(w));
  }
  EXPECT_EQ(logged("invalid token"), invalid + 1);
  EXPECT_EQ(logged("exp is not int64"), exp + 1);
  EXPECT_EQ(logged("challenge requested"), requested + 2);
  EXPECT_TRUE(forwarded_.empty());
}

TEST_F(Gate, PassChallengeMintsAPassTheGateAccepts) {
  const std::string challenge = server_->challengeFor(browse("/"));
  // Tries nonces from 0 up until the answer meets difficulty 2, the value given to New.
  std::int64_t nonce = 0;
  while (!challenge::MeetsDifficulty(*challenge::ExpectedAnswer(challenge, nonce), 2)) ++nonce;
  std::int64_t weak = 0;  // an answer that is right but not hard enough
  while (challenge::MeetsDifficulty(*challenge::ExpectedAnswer(challenge, weak), 1)) ++weak;
  // Builds the query a client would send, with a redir to another host. %3F decodes to a question
  // mark, so the solved case must land on /back?x, with the host dropped.
  const auto query = [&](std::int64_t n) {
    return "nonce=" + std::to_string(n) +
           "&elapsedTime=5&response=" + *challenge::ExpectedAnswer(challenge, n) +
           "&redir=https://evil.example/back%3Fx";
  };
  // Missing or unreadable fields give 500; a complete answer that is wrong or too easy gives 403.
  const struct {
    const char* name;
    std::string query;
    int status;
    std::string_view message;
  } cases[] = {
      {"nothing", "", 500, "missing nonce"},
      {"no elapsedTime", "nonce=1", 500, "missing elapsedTime"},
      {"bad nonce", "nonce=x&elapsedTime=1", 500, "invalid nonce"},
      {"wrong answer", "nonce=1&elapsedTime=1&response=00", 403, "invalid response"},
      {"too easy", query(weak), 403, "invalid response"},
      {"solved", query(nonce), 302, ""},
  };
  for (const auto& c : cases) {
    net::Request r = browse("/.vantral/x/cmd/quorvin/api/pass-challenge?" + c.query);
    const net::ResponseRecorder w = serve<&Server::PassChallenge>(r);
    EXPECT_EQ(w.status(), c.status) << c.name;
    if (c.status != 302) {
      EXPECT_TRUE(clearsCookie(w)) << c.name;
      EXPECT_NE(w.body().find(c.message), std::string::npos) << c.name;
      continue;
    }
    EXPECT_EQ(w.sent_headers().get("Location"), "/back?x");
    const std::string_view cookie = w.sent_headers().get("Set-Cookie");
    // The cookie name and its equals sign take 27 characters; the token runs from there to the
    // first semicolon.
    const std::string token(cookie.substr(27, cookie.find(';') - 27));
    draw_ = 0;  // screened: the pass must be bound to this client's challenge
    forwarded_.clear();
    inline_(browse("/page", token));
    ASSERT_EQ(forwarded_.size(), 1u);
    EXPECT_EQ(forwarded_[0].get("X-Quorvin-Status"), "PASS-FULL");
  }
}

}  // namespace
}  // namespace quorvin
