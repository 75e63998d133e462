#pragma once
// Outbound HTTP/1.1 connections: dialling (directly, through an http proxy, with TLS), reading
// responses with ResponseParser, and the per-I/O-thread pool of idle keep-alive connections.
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/url/url.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>

#include "lib/net/read_ahead.hpp"
#include "lib/net/response_parser.hpp"
#include "lib/net/send_batch.hpp"
#include "lib/net/socket.hpp"

namespace quorvin::net {

// Where requests go: "http" or "https", host without brackets, port.
struct Destination {
  bool tls = false;
  std::string host;
  unsigned short port = 80;

  static std::optional<Destination> FromUrl(const boost::urls::url_view_base& url);
  // "host:port", brackets around an IPv6 host.
  std::string authority() const;
};

class UpstreamConnection {
 public:
  explicit UpstreamConnection(const Executor& executor);

  // Reads what is available; 0 at the end of the stream. Throws NetError.
  Task<std::size_t> read_some(char* data, std::size_t size);
  Task<void> write(std::span<const boost::asio::const_buffer> buffers);
  void shutdown_send();
  // Before the connection idles in the pool: what a long request or response head grew is
  // given back.
  void release_long_head();
  // Into the pool: a plain connection keeps a read under way while it idles, so that its
  // closing or unasked bytes show at once when it is taken, and the next answer's first read
  // waits on the socket instead of trying it first. (TLS reads go through the TLS stream.)
  void start_idling();
  // True when the far end has sent nothing since the last answer and not closed: only such an
  // idle connection can carry another request.
  bool quiet();

  Socket& socket() { return socket_; }
  // Bytes received and not yet consumed by a parser.
  boost::beast::flat_buffer& buffer() { return buffer_; }
  // Reads more into buffer(); false at the end of the stream.
  Task<bool> fill();
  // Its two steps, for a caller that loops itself (each a frame fewer to resume when the bytes
  // come): the read, the one under way since the connection idled or a new one, and taking
  // what it got into buffer(), false at the end of the stream (NetError on a failed read).
  Task<ReadAhead::Result> next_read();
  bool took(const ReadAhead::Result& read);

  // Set when requests travel in absolute form through an http proxy.
  bool via_http_proxy = false;
  std::string proxy_authorization;  // value of Proxy-Authorization, or empty
  std::string peer;                 // "ip:port" of the far end, for messages
  std::string scratch;              // reused for request heads written on this connection
  Headers response_headers;         // reused for the fields of responses read on it

 private:
  friend Task<std::unique_ptr<UpstreamConnection>> dial(const Destination&,
                                                        const std::optional<boost::urls::url>&,
                                                        boost::asio::ssl::context*);
  // A read left under way goes into buffer_: the socket, declared after it, closes first.
  boost::beast::flat_buffer buffer_;
  Socket socket_;
  std::unique_ptr<boost::asio::ssl::stream<Socket&>> tls_;
  ReadAhead ahead_;
  SendBatch& batch_;
  std::size_t received(const boost::system::error_code& ec, std::size_t n) const;
  // One read into `into`, through the TLS stream when there is one.
  Task<ReadAhead::Result> receive(boost::asio::mutable_buffer into);
};

// Connects to `destination`, through `proxy` when set; TLS verified with `tls` for https.
// Throws NetError worded like "dial tcp 127.0.0.1:9:connect: connection refused".
Task<std::unique_ptr<UpstreamConnection>> dial(const Destination& destination,
                                               const std::optional<boost::urls::url>& proxy,
                                               boost::asio::ssl::context* tls);

// Reads a response head into `parser`. Throws NetError ("EOF" when the peer closed first).
Task<void> read_response_head(UpstreamConnection& connection, ResponseParser& parser);
// Its two steps, for a caller that loops itself: parsing what connection.buffer() holds (true
// once the head is whole; NetError on a malformed one), and the error for a head that the peer
// cut short by closing.
bool buffered_response_head(UpstreamConnection& connection, ResponseParser& parser);
[[noreturn]] void response_head_cut_short(const ResponseParser& parser);

// The next piece of the body as a view into connection.buffer(), and the byte count to consume
// from it once the piece is used; empty at the end of the body.
struct BodyPiece {
  std::string_view data;
  std::size_t consumed = 0;
};
Task<BodyPiece> read_response_body(UpstreamConnection& connection, ResponseParser& parser);
// The same from what connection.buffer() holds already, without waiting: nothing when more
// must be read first. Throws NetError on broken framing.
std::optional<BodyPiece> buffered_response_body(UpstreamConnection& connection,
                                                ResponseParser& parser);

// A TLS client context verifying peers against the system's certificate store.
std::unique_ptr<boost::asio::ssl::context> make_tls_client();

// Idle keep-alive connections of one io_context; used only from its thread, so no locks.
class UpstreamPool : public boost::asio::execution_context::service {
 public:
  using key_type = UpstreamPool;
  static inline boost::asio::execution_context::id id;
  // Enough for the connections a burst of thousands of clients had open at once: evicted,
  // they would be dialled again moments later, and each dial costs a port and a TIME_WAIT.
  static constexpr std::size_t kMaxIdlePerKey = 4096;
  static constexpr auto kIdleTimeout = std::chrono::seconds(90);

  explicit UpstreamPool(boost::asio::execution_context& context);
  static UpstreamPool& of(const Executor& executor);

  // The most recently used idle connection for `key` that is still quiet, or null.
  std::unique_ptr<UpstreamConnection> take(const std::string& key);
  void put(const std::string& key, std::unique_ptr<UpstreamConnection> connection);
  // Closes every idle connection: the descriptors a process out of them can have back at once.
  void close_idle() { idle_.clear(); }

 private:
  struct Idle {
    std::unique_ptr<UpstreamConnection> connection;
    std::chrono::steady_clock::time_point since;
  };
  void shutdown() override;
  void arm_sweep();
  void sweep();

  std::unordered_map<std::string, std::deque<Idle>> idle_;
  std::optional<boost::asio::steady_timer> timer_;
  boost::asio::io_context& context_;
  bool sweeping_ = false;
};

}  // namespace quorvin::net
