#pragma once
// The platform's HTTP vocabulary: requests, response writers and handlers. Everything above the
// platform layer speaks only these types; the connection machinery stays inside lib/net.
#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/container/small_vector.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin::net {

// One io_context per I/O thread; coroutines use its concrete executor type (no type erasure).
using Executor = boost::asio::io_context::executor_type;
template <class T = void>
using Task = boost::asio::awaitable<T, Executor>;
inline constexpr boost::asio::use_awaitable_t<Executor> use_task{};

// Header fields in arrival order; names compare without regard to case. Cleared fields keep
// their storage for the next ones, so a connection's reused request fills its fields without
// allocating once the shapes it sees have been seen.
class Headers {
 public:
  struct Field {
    std::string name;
    std::string value;
  };

  Headers() = default;
  Headers(const Headers& other);
  Headers& operator=(const Headers& other);
  Headers(Headers&&) noexcept = default;
  Headers& operator=(Headers&&) noexcept = default;

  // First value of the field, or the empty text.
  std::string_view get(std::string_view name) const;
  bool has(std::string_view name) const;
  std::vector<std::string_view> values(std::string_view name) const;
  void add(std::string_view name, std::string_view value);
  // Replaces every value of the field with one.
  void set(const std::string& name, const std::string& value);
  void remove(std::string_view name);
  // Removes the fields `drop` holds for, deciding for every field before any moves, so that
  // `drop` may hold views into them.
  template <class Drop>
  void remove_if(Drop drop);
  // Appends all of `from`'s fields and leaves it empty; when this holds none, the two trade
  // storage instead of copying.
  void take_all(Headers& from);
  void clear() { size_ = 0; }
  // Asks the cache for the slots that the next fields will go to, all at once: reused at every
  // message of a connection, they have gone cold by its next one when thousands take turns,
  // and the fields would otherwise wait for them one after another.
  void prefetch() const {
    const std::size_t slots = std::min(fields_.size(), kPrefetchedSlots);
    for (std::size_t i = 0; i < slots; ++i) __builtin_prefetch(&fields_[i], 1);
  }

  std::span<const Field> fields() const { return {fields_.data(), size_}; }
  bool empty() const { return size_ == 0; }

 private:
  static constexpr std::size_t kPrefetchedSlots = 8;
  std::vector<Field> fields_;  // the first size_ are the fields; the rest are spare slots
  std::size_t size_ = 0;
};

// Equal but for ASCII case. Inline: header lookups call it for every field they pass, and most
// names differ in length.
inline bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

template <class Drop>
void Headers::remove_if(Drop drop) {
  boost::container::small_vector<bool, 32> dropped(size_);
  for (std::size_t i = 0; i < size_; ++i) dropped[i] = drop(fields_[i]);
  // Kept fields move forward in order; removed ones become spare slots past size_.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < size_; ++i) {
    if (dropped[i]) continue;
    if (kept != i) std::swap(fields_[kept], fields_[i]);
    ++kept;
  }
  size_ = kept;
}

// Appends "name: value\r\n" to a message head, growing it once.
inline void append_field(std::string& head, std::string_view name, std::string_view value) {
  const std::size_t at = head.size();
  head.resize(at + name.size() + value.size() + 4);
  char* out = head.data() + at;
  out = std::copy(name.begin(), name.end(), out);
  *out++ = ':';
  *out++ = ' ';
  out = std::copy(value.begin(), value.end(), out);
  *out++ = '\r';
  *out = '\n';
}

// Streaming source of a request body; the connection owns it. read() returns 0 at the end.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  virtual Task<std::size_t> read(char* buffer, std::size_t size) = 0;
};

struct Request {
  std::string method;    // as received: "GET"
  std::string target;    // request-target as received: "/a%2Fb?x=1"
  std::string host;      // authority of an absolute-form target, else the Host header
  std::string path;      // percent-decoded path: "/a/b"
  std::string raw_path;  // escaped form, set only when it differs from the default escaping of path
  std::string raw_query;  // query without "?", not decoded
  Headers headers;
  std::string remote_addr;     // peer "ip:port" ("[v6]:port")
  unsigned version = 11;       // 10 or 11
  BodyReader* body = nullptr;  // null when the request has no body
  // Set by the server when the client asked to switch protocols (Upgrade); the reverse proxy
  // uses it to tunnel the connection.
  bool upgrade = false;

  // The escaped form of the path: raw_path when set, else the default escaping of path.
  std::string escaped_path() const;
  // First value of a query parameter, decoded; empty when absent.
  std::string query_value(std::string_view name) const;
};

// See ResponseWriter::watch_client().
struct ClientWatch {
  bool gone = false;
  std::function<void()> on_gone;  // set by the handler; runs at most once
};

// The client connection as plain bytes, for a handler that switched protocols (status 101).
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads what is available; 0 at the end of the stream.
  virtual Task<std::size_t> read_some(char* buffer, std::size_t size) = 0;
  virtual Task<void> write(std::string_view data) = 0;
  // Ends what this side sends; reading goes on.
  virtual void close_write() = 0;
};

// Answers one request. Header fields set before the first write are sent; the status defaults
// to 200. A body smaller than the writer's buffer that is written in one go is sent with a
// Content-Length; a streamed body uses chunked encoding unless Content-Length was set.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual Headers& header() = 0;
  // Records the status; only the first call counts. Nothing is sent yet.
  virtual void write_header(int status) = 0;
  // Sends the head (with the content type detected from `data` when none was set) on the first
  // call, then `data`.
  virtual Task<void> write(std::string_view data) = 0;
  // Sends what is buffered so far.
  virtual Task<void> flush() = 0;
  // True once the head has gone out.
  virtual bool wrote_header() const = 0;
  // After a 101 head went out (flush), takes over the connection: bytes the client sent past
  // the request come first. The server closes the connection when the handler returns. Null
  // when the writer has no connection to give.
  virtual ByteStream* hijack() { return nullptr; }
  // Starts watching the client while the handler waits on something else: the watch's `gone`
  // turns true, and its `on_gone` runs, once the client has closed (or only stopped sending) or
  // reset its connection. Null when the writer cannot tell; a client that has already sent more
  // is not watched. The handler clears `on_gone` before it goes on.
  virtual std::shared_ptr<ClientWatch> watch_client() { return nullptr; }
};

using Handler = std::function<Task<void>(ResponseWriter&, Request&)>;

// Thrown by a handler to drop the connection at once, without a log line: its answer was cut
// short (the upstream failed mid-body) and must not look complete to the client.
struct AbortHandler : std::exception {
  const char* what() const noexcept override { return "abort handler"; }
};

// Writes a whole answer: status, then body (content type detected when none set).
Task<void> reply(ResponseWriter& w, int status, std::string_view body);
// Plain-text error answer as the platform writes it: "text/plain; charset=utf-8", nosniff,
// the message followed by a line feed.
Task<void> error(ResponseWriter& w, std::string_view message, int status);
// Content type from the first bytes of a body.
std::string_view detect_content_type(std::string_view data);

}  // namespace quorvin::net
