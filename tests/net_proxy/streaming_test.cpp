// Large bodies through a proxy running in its own process, whose peak memory is watched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "tests/net_proxy/upstream_fixture.hpp"

namespace quorvin::net {
namespace {

// Sends 100 MiB up and then 100 MiB down through a proxy in a child process, checking every byte
// by its position while the child's peak memory is read from /proc before and after. The separate
// process keeps the test's own buffers and the target server out of that figure. A warm-up request
// has to come before the first reading.
constexpr std::uint64_t kSize = 100ull << 20;

// Resident-set figures of a process, in kB ("VmRSS", "VmHWM").
std::uint64_t status_kb(pid_t pid, std::string_view key) {
  // A line such as "VmHWM:    5120 kB" gives 5120. The result is 0 if the process is gone or the
  // key is missing, so callers must not take 0 for a measurement.
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(std::string(key) + ":")) continue;
    const auto digits = line.find_first_of("0123456789");
    return digits == std::string::npos ? 0 : std::stoull(line.substr(digits));
  }
  return 0;
}

class ProxyProcess {
 public:
  explicit ProxyProcess(unsigned short target_port) {
    auto probe = Listener::Open("127.0.0.1:0", 1);
    port_ = (*probe)->port();
    // The port has to be free again before the child can listen on it.
    probe->reset();
    const std::string listen = "127.0.0.1:" + std::to_string(port_);
    const std::string target = "http://127.0.0.1:" + std::to_string(target_port);
    // Both argument strings are built before the fork, since the child of a threaded process may
    // only make async-signal-safe calls until it execs.
    pid_ = fork();
    if (pid_ == 0) {
      execl(PROXY_CHILD, PROXY_CHILD, listen.c_str(), target.c_str(), "2", nullptr);
      // Reached only if execl fails; _exit skips the exit handlers and buffers inherited from the
      // test process.
      _exit(127);
    }
    // Ready once it accepts; a loaded machine may take seconds to start a sanitized process.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      asio::io_context io;
      asio::ip::tcp::socket socket(io);
      boost::system::error_code ec;
      socket.connect({asio::ip::make_address("127.0.0.1"), port_}, ec);
      if (!ec) return;
      // Notices a child that died early, and reaps it, instead of trying for the full 60 s.
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        throw std::runtime_error("the proxy process ended before it accepted");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A throwing constructor means the destructor never runs, so the child is ended and reaped
    // here.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("the proxy process accepts nothing after 60 s");
  }
  ~ProxyProcess() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  unsigned short port() const { return port_; }

 private:
  pid_t pid_ = -1;
  unsigned short port_ = 0;
};

TEST(ProxyStreaming, HundredMegabytesEachWayInFlatMemory) {
  static TestServer target(target_app);
  ProxyProcess proxy(target.port());
  // Warm up, so the baseline includes the buffers every request uses.
  ASSERT_NE(exchange_once(proxy.port(), "GET /download?size=300000 HTTP/1.1\r\nHost: h\r\n\r\n")
                .find("200 OK"),
            std::string::npos);
  // VmHWM is a high-water mark, so even a brief spike between the two readings shows up in the
  // second.
  const std::uint64_t baseline = status_kb(proxy.pid(), "VmHWM");
  ASSERT_GT(baseline, 0u);

  asio::io_context io;
  {
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), proxy.port()});
    asio::write(socket, asio::buffer("POST /upload HTTP/1.1\r\nHost: h\r\nConnection: close\r\n"
                                     "Content-Length: " +
                                     std::to_string(kSize) + "\r\n\r\n"));
    // 256 KiB divides 100 MiB into exactly 400 pieces, so the loop sends just what Content-Length
    // announced.
    std::string piece(std::size_t{256} * 1024, '\0');
    for (std::uint64_t sent = 0; sent < kSize; sent += piece.size()) {
      for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = pattern(sent + i);
      asio::write(socket, asio::buffer(piece));
    }
    std::string answer;
    boost::system::error_code ec;
    // Reads until the proxy closes, as the request asked; the end-of-file error is expected and
    // goes into ec.
    asio::read(socket, asio::dynamic_buffer(answer), ec);
    const std::string all = std::to_string(kSize);
    EXPECT_NE(answer.find("received=" + all + " matching=" + all), std::string::npos) << answer;
  }
  {
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), proxy.port()});
    asio::write(socket, asio::buffer("GET /download?size=" + std::to_string(kSize) +
                                     " HTTP/1.1\r\nHost: h\r\n\r\n"));
    std::string head;
    const std::size_t head_size = asio::read_until(socket, asio::dynamic_buffer(head), "\r\n\r\n");
    EXPECT_NE(head.find("Content-Length: " + std::to_string(kSize)), std::string::npos) << head;
    // read_until may take in bytes past the blank line; these are the start of the body and are
    // checked first.
    std::string piece = head.substr(head_size);
    std::uint64_t received = 0, mismatches = 0;
    for (;;) {
      for (std::size_t i = 0; i < piece.size(); ++i)
        mismatches += piece[i] != pattern(received + i);
      received += piece.size();
      // Leaving before the next read matters: the connection may stay open, and another read would
      // then wait for bytes that never come.
      if (received >= kSize) break;
      piece.resize(std::size_t{256} * 1024);
      piece.resize(socket.read_some(asio::buffer(piece)));
    }
    EXPECT_EQ(received, kSize);
    EXPECT_EQ(mismatches, 0u);
  }
  // If the proxy has died this is 0, and the unsigned difference wraps to a huge value that fails
  // the 16 MiB bound.
  const std::uint64_t peak = status_kb(proxy.pid(), "VmHWM");
  // 200 MiB went through; the proxy's peak grew by a few buffers at most.
  EXPECT_LT(peak - baseline, 16u * 1024)
      << "baseline " << baseline << " kB, peak " << peak << " kB";
}

}  // namespace
}  // namespace quorvin::net
