/*
 * Runs blocklist lookups against a DNS server in a child process, whose table says for each name
 * whether it gets addresses, an error or silence. The suite starts that server once and the tests
 * share it, each with its own io_context. Lookups are coroutines that make progress only while the
 * context runs, and each puts its result into an optional; one that is still empty belongs to a
 * lookup that has not finished.
 */
#include "lib/dnsbl/lookup.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Handed to posix_spawn so that the child gets this process's environment.
extern char** environ;

namespace quorvin::dnsbl {
namespace {

using namespace std::chrono_literals;

// The DNS server of dns_server.py on a free UDP port of 127.0.0.1, answering from `table`
// ("name=answer,..."). It ends when its standard input closes, even if this process dies.
class DnsServer {
 public:
  // Passes the table as arguments and learns the port from the first line the child prints. It
  // returns once that line is complete or the child's output has closed.
  explicit DnsServer(const std::vector<std::string>& table) {
    int toServer[2], fromServer[2];
    // With close-on-exec the child does not inherit the write end of its own standard input, which
    // would keep that input from ever ending. The copies that dup2 makes on descriptors 0 and 1
    // lose the flag and stay open.
    if (pipe2(toServer, O_CLOEXEC) != 0 || pipe2(fromServer, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toServer[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromServer[1], 1);
    std::vector<char*> argv = {const_cast<char*>("/usr/bin/python3"),
                               const_cast<char*>(DNS_SERVER_SCRIPT)};
    // The pointers lead into the strings of `table`, which stay in place until posix_spawn has
    // returned.
    for (const std::string& entry : table) argv.push_back(const_cast<char*>(entry.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies of these two ends. If this process kept the write end of the
    // output pipe, the read loop below would wait forever for a child that died before printing
    // its port.
    close(toServer[0]);
    close(fromServer[1]);
    input_ = toServer[1];

    std::string line;
    char c;
    while (read(fromServer[0], &c, 1) == 1 && c != '\n') line += c;
    close(fromServer[0]);
    // No output leaves port 0, which SetUpTestSuite turns into a failure.
    port_ = line.empty() ? 0 : std::stoi(line);
  }

  ~DnsServer() {
    // Closing the input already asks the server to end and the signal makes sure of it; waitpid
    // then collects the child so that no zombie remains.
    close(input_);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

  int port() const { return port_; }
  std::string servers() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = 0;
  int input_ = -1;
  int port_ = 0;
};

std::string zoneName(std::string_view reversed) {
  return std::string(reversed) + std::string(kDroneBLZoneSuffix);
}

class LookupTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new DnsServer({
        zoneName("99.2.0.192") + "=a:127.0.0.3",
        zoneName("2.2.0.192") + "=a:127.0.0.2",
        zoneName("100.2.0.192") + "=a:127.0.0.100",
        zoneName("1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2") +
            "=a:127.0.0.9",
        zoneName("2.100.51.198") + "=nodata",
        zoneName("3.100.51.198") + "=servfail",
        zoneName("4.100.51.198") + "=aaaa:2001:db8::4",
        zoneName("5.100.51.198") + "=a:127.0.0.17,aaaa:2001:db8::5",
        zoneName("6.100.51.198") + "=a:127.0.0.8,a:127.0.0.3",
        zoneName("7.100.51.198") + "=silent",
        zoneName("8.100.51.198") + "=aaaa:::ffff:127.0.0.5",
        zoneName("9.100.51.198") + "=refused",
    });
    ASSERT_NE(server->port(), 0) << "the DNS server did not start";
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  // The timeout is short by default because tests that ask for the silent name have to wait it
  // out.
  ResolverOptions options(std::chrono::milliseconds timeout = 300ms) const {
    return {server->servers(), timeout, 1};
  }

  // Starts a lookup on io; its result lands in *out when io runs.
  static void spawn(boost::asio::io_context& io, Resolver& resolver, const std::string& address,
                    std::optional<LookupResult>& out) {
    // The address is copied into the lambda, since the argument may be a temporary that is gone
    // before io runs. The resolver and `out` are held by reference and must live until the lookup
    // ends.
    boost::asio::co_spawn(
        io,
        [&resolver, address, &out]() -> net::Task<void> {
          out = co_await Lookup(resolver, address);
        },
        boost::asio::detached);
  }

  static inline DnsServer* server = nullptr;
  // GoogleTest builds a new fixture object for each test, so no work or stopped state carries over
  // from one test to the next.
  boost::asio::io_context io;
};

TEST_F(LookupTest, AnswersMapToCodesAndErrors) {
  struct Case {
    std::string_view address;
    DroneBLResponse response;
    std::string_view error;
  } cases[] = {
      {"192.0.2.99", DroneBLResponse::IRCDrone, ""},
      {"::ffff:192.0.2.99", DroneBLResponse::IRCDrone, ""},
      {"192.0.2.2", DroneBLResponse{2}, ""},
      {"192.0.2.100", DroneBLResponse{100}, ""},
      {"2001:db8::1", DroneBLResponse::HTTPProxy, ""},
      {"198.51.100.1", DroneBLResponse::AllGood, ""},  // no such name
      {"198.51.100.2", DroneBLResponse::AllGood, ""},  // the name has no addresses
      {"198.51.100.3", DroneBLResponse::Unknown,
       "lookup 3.100.51.198.dnsbl.dronebl.org: server misbehaving"},
      {"198.51.100.4", DroneBLResponse::UnknownSpambotOrDrone, ""},  // IPv6 answer only
      {"198.51.100.5", DroneBLResponse::AutoDetectedBotIP, ""},      // IPv4 and IPv6
      {"198.51.100.6", DroneBLResponse::SOCKSProxy, ""},             // the first address
      {"198.51.100.7", DroneBLResponse::Unknown,
       "lookup 7.100.51.198.dnsbl.dronebl.org: i/o timeout"},
      {"198.51.100.8", DroneBLResponse::Bottler, ""},  // IPv4-mapped AAAA
      {"192.0.2.99:80", DroneBLResponse::Unknown, "dnsbl: input is not an IP address"},
      {" 192.0.2.99", DroneBLResponse::Unknown, "dnsbl: input is not an IP address"},
  };
  Resolver resolver(io, options());
  // Sized before the lookups start: they hold references to the elements, which growing the vector
  // would break.
  std::vector<std::optional<LookupResult>> results(std::size(cases));
  // All lookups are started before io runs, so they are in flight together and the silent name's
  // wait does not add to the others.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    spawn(io, resolver, std::string(cases[i].address), results[i]);
  }
  io.run();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    ASSERT_TRUE(results[i].has_value()) << c.address;
    // Compared as text so that a failure prints names instead of raw enum values.
    EXPECT_EQ(String(results[i]->response), String(c.response)) << c.address;
    EXPECT_EQ(results[i]->error ? results[i]->error.message() : "", c.error) << c.address;
  }
}

TEST_F(LookupTest, FailuresNameTheirCause) {
  const std::pair<std::string, std::string_view> cases[] = {
      {"198.51.100.3", "server_failure"},  // SERVFAIL
      {"198.51.100.9", "server_failure"},  // REFUSED
      {"198.51.100.7", "timeout"},         // no answer
      {"198.51.100.7:53", "not_an_address"},
  };
  Resolver resolver(io, options());
  std::vector<std::optional<LookupResult>> results(std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    spawn(io, resolver, cases[i].first, results[i]);
  io.run();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_TRUE(results[i].has_value() && results[i]->error) << cases[i].first;
    EXPECT_EQ(FailureCause(results[i]->error), cases[i].second) << cases[i].first;
  }
  // Needs no lookup: an error that fits none of the known causes falls back to "other".
  EXPECT_EQ(FailureCause(Error::New("lookup x: operation was canceled")), "other");
}

TEST_F(LookupTest, ParseFailureIsTheSharedError) {
  Resolver resolver(io, options());
  std::optional<LookupResult> result;
  spawn(io, resolver, "fe80::1%eth0", result);
  io.run();
  ASSERT_TRUE(result.has_value());
  // Checks the identity of the error and not just its text, so callers can test for it in the same
  // way.
  EXPECT_TRUE(result->error.is(ErrNotIPAddress));
}

TEST_F(LookupTest, AHangingQueryHoldsUpOnlyItsOwnLookup) {
  // Two seconds leave the four fast lookups ample time to finish before the silent one gives up.
  Resolver resolver(io, options(2s));
  std::optional<LookupResult> slow;
  spawn(io, resolver, "198.51.100.7", slow);
  std::vector<std::optional<LookupResult>> fast(4);
  // A plain int is enough, as the coroutines all run on the one thread that calls io.run.
  int fastBeforeSlow = 0;
  for (auto& result : fast) {
    // Capturing `result` by reference binds to the vector element it names, so it stays valid
    // after the loop has moved on.
    boost::asio::co_spawn(
        io,
        [&]() -> net::Task<void> {
          result = co_await Lookup(resolver, "192.0.2.99");
          if (!slow) ++fastBeforeSlow;
        },
        boost::asio::detached);
  }
  io.run();
  EXPECT_EQ(fastBeforeSlow, 4);
  for (auto& result : fast) {
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->response, DroneBLResponse::IRCDrone);
  }
  ASSERT_TRUE(slow.has_value());
  EXPECT_EQ(slow->error.message(), "lookup 7.100.51.198.dnsbl.dronebl.org: i/o timeout");
}

TEST_F(LookupTest, NoServerListeningIsAnError) {
  // A port that was free a moment ago: the server answers with ICMP port unreachable.
  const int probe = socket(AF_INET, SOCK_DGRAM, 0);
  // The port is left at zero, so bind picks a free one and getsockname reads it back. Closing the
  // socket then leaves a port that nobody listens on.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&addr), size), 0);
  getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &size);
  close(probe);

  Resolver resolver(io, {"127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), 300ms, 1});
  std::optional<LookupResult> result;
  spawn(io, resolver, "192.0.2.99", result);
  io.run();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->response, DroneBLResponse::Unknown);
  ASSERT_TRUE(result->error);
  // Which of the two queries meets the refusal decides between the two texts.
  EXPECT_THAT(result->error.message(),
              testing::AnyOf("lookup 99.2.0.192.dnsbl.dronebl.org: server misbehaving",
                             "lookup 99.2.0.192.dnsbl.dronebl.org: i/o timeout"));
}

TEST_F(LookupTest, ClosingTheResolverEndsLookupsInFlight) {
  // Held by pointer so that it can be destroyed in the middle of a lookup. Its timeout of ten
  // seconds is far beyond the test's wait, so the ending seen below cannot be a timeout.
  auto resolver = std::make_unique<Resolver>(io, options(10s));
  std::optional<LookupResult> result;
  spawn(io, *resolver, "198.51.100.7", result);
  // Long enough for the query to get under way; the empty result shows that the lookup is still
  // waiting.
  io.run_for(100ms);
  ASSERT_FALSE(result.has_value());
  resolver.reset();
  // Delivers the cancellation to the coroutine. run_for stopped on time with work left, so the
  // context needs no restart.
  io.run();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->response, DroneBLResponse::Unknown);
  EXPECT_EQ(result->error.message(),
            "lookup 7.100.51.198.dnsbl.dronebl.org: operation was canceled");
}

TEST_F(LookupTest, ThreadResolverUsesTheDefaultOptions) {
  // Refused options come back as an error. The valid ones must be set before the lookups below,
  // which name no resolver and reach the test server only through these defaults.
  EXPECT_TRUE(SetDefaultResolverOptions({"not a server list", 0ms, 0}));
  ASSERT_FALSE(SetDefaultResolverOptions(options()));

  // Declared outside the block, so they outlive the context and the coroutines that refer to them.
  std::optional<LookupResult> listed, hanging;
  {
    boost::asio::io_context threadIo;
    boost::asio::co_spawn(
        threadIo, [&]() -> net::Task<void> { listed = co_await Lookup("192.0.2.99"); },
        boost::asio::detached);
    threadIo.run();
    // A lookup still in flight when the io_context goes away is dropped without harm.
    boost::asio::co_spawn(
        threadIo, [&]() -> net::Task<void> { hanging = co_await Lookup("198.51.100.7"); },
        boost::asio::detached);
    // The first run ended for lack of work, which stops the context; without the restart run_for
    // would return at once and the lookup would never begin.
    threadIo.restart();
    threadIo.run_for(50ms);
  }
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->response, DroneBLResponse::IRCDrone);
  EXPECT_FALSE(listed->error);
  // The waiting coroutine was destroyed with its context and not resumed, so it never stored a
  // result.
  EXPECT_FALSE(hanging.has_value());
}

}  // namespace
}  // namespace quorvin::dnsbl
