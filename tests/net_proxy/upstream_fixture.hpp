#pragma once
// A target application for proxy tests: echoes what it received, streams and swallows large
// bodies, switches protocols, and redirects.
#include <charconv>
#include <mutex>
#include <vector>

#include "lib/log/text_log.hpp"
#include "lib/net/http.hpp"
#include "tests/net_server/loopback.hpp"

namespace quorvin::net {

// One request on a connection of its own, read to the end. The client asks the server to close
// rather than half-closing: a proxy waiting on its target gives up on a client whose end of
// stream shows.
inline std::string exchange_once(unsigned short port, std::string request) {
  request.insert(request.find("\r\n") + 2, "Connection: close\r\n");
  return exchange(port, request, false);
}

// Byte i of every generated body.
inline char pattern(std::uint64_t i) { return char('a' + (i * 7 + i / 4093) % 26); }

inline std::uint64_t number_after(std::string_view text, std::string_view key) {
  const auto at = text.find(key);
  std::uint64_t n = 0;
  if (at != std::string_view::npos) {
    const char* begin = text.data() + at + key.size();
    std::from_chars(begin, text.data() + text.size(), n);
  }
  return n;
}

inline Task<void> target_app(ResponseWriter& w, Request& r) {
  if (r.path == "/download") {
    const std::uint64_t size = number_after(r.raw_query, "size=");
    w.header().set("Content-Length", std::to_string(size));
    std::string piece(64 * 1024, '\0');
    for (std::uint64_t sent = 0; sent < size;) {
      const std::size_t n = std::size_t(std::min<std::uint64_t>(piece.size(), size - sent));
      for (std::size_t i = 0; i < n; ++i) piece[i] = pattern(sent + i);
      co_await w.write(std::string_view(piece.data(), n));
      sent += n;
    }
    co_return;
  }
  if (r.path == "/upload") {
    // Counts the bytes that match the pattern instead of keeping them.
    std::uint64_t received = 0, matching = 0;
    std::string buffer(64 * 1024, '\0');
    if (r.body != nullptr) {
      while (std::size_t n = co_await r.body->read(buffer.data(), buffer.size())) {
        for (std::size_t i = 0; i < n; ++i) matching += buffer[i] == pattern(received + i);
        received += n;
      }
    }
    co_return co_await reply(
        w, 200, "received=" + std::to_string(received) + " matching=" + std::to_string(matching));
  }
  if (r.path == "/ws" && r.upgrade) {
    w.header().set("Upgrade", std::string(r.headers.get("Upgrade")));
    w.header().set("Connection", "Upgrade");
    w.write_header(101);
    co_await w.flush();
    ByteStream* raw = w.hijack();
    char buffer[4096];
    while (std::size_t n = co_await raw->read_some(buffer, sizeof buffer)) {
      co_await raw->write("echo:" + std::string(buffer, n));
    }
    co_return;
  }
  if (r.path == "/redirect") {
    const auto n = number_after(r.raw_query, "n=");
    w.header().set("Location", n > 1 ? "/redirect?n=" + std::to_string(n - 1) : "/done");
    co_return co_await reply(w, 302, "");
  }
  if (r.path == "/status") co_return co_await reply(w, int(number_after(r.raw_query, "code=")), "");
  std::string seen = r.method + " " + r.target + "\n";
  for (const auto& f : r.headers.fields()) seen += f.name + ": " + f.value + "\n";
  if (r.body != nullptr) {
    char buffer[1024];
    seen += "body:";
    while (std::size_t n = co_await r.body->read(buffer, sizeof buffer)) seen.append(buffer, n);
    seen += "\n";
  }
  // Hop-by-hop fields of the answer that must not reach the client.
  w.header().set("Connection", "X-Hop");
  w.header().set("X-Hop", "1");
  w.header().set("Keep-Alive", "timeout=5");
  w.header().set("X-End", "kept");
  co_await reply(w, 200, seen);
}

// Lines of the general text log, for tests that check what the proxy reported.
class LogCapture {
 public:
  static LogCapture& instance() {
    static LogCapture capture;
    return capture;
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  LogCapture() {
    textlog::redirect([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace quorvin::net
