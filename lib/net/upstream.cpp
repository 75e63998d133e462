/*
 * Carries HTTP/1.1 exchanges to a target and keeps the connection for later ones. Dialling
 * connects, then tunnels through a proxy and starts TLS where needed, before a caller may write a
 * request. Responses come in through a per-connection buffer: reads append to it, and the parsing
 * functions use it up and ask for more when it runs dry. A connection put into the pool is handed
 * out again only if it stayed quiet. Read and write failures surface as NetError, while an end of
 * stream is a count of zero, whose meaning depends on how far the response had got.
 */
#include "lib/net/upstream.hpp"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <cerrno>
#include <vector>

#include "lib/net/buffer_pool.hpp"
#include "lib/net/net_error.hpp"

namespace quorvin::net {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using boost::system::error_code;

constexpr std::size_t kReadSize = std::size_t{64} * 1024;

// A colon in the host can only mean an IPv6 address here, so "::1" with port 443 gives
// "[::1]:443", while "example.com" stays bare.
std::string authority_of(std::string_view host, unsigned short port) {
  const std::string p = std::to_string(port);
  if (host.find(':') != std::string_view::npos) return "[" + std::string(host) + "]:" + p;
  return std::string(host) + ":" + p;
}

// An address as written needs no lookup: the resolver runs on a thread of its own, a round trip
// that each new upstream connection would wait for.
Task<std::vector<Tcp::endpoint>> endpoints_of(const Executor& executor, const std::string& host,
                                              unsigned short port) {
  error_code ec;
  // A parse error only means that the host is a name, so it is not reported and the resolver gets
  // its turn.
  const auto address = asio::ip::make_address(host, ec);
  if (!ec) co_return std::vector<Tcp::endpoint>{Tcp::endpoint(address, port)};
  Resolver resolver(executor);
  auto [resolve_ec, results] =
      co_await resolver.async_resolve(host, std::to_string(port), asio::as_tuple(use_task));
  if (resolve_ec) {
    throw NetError(
        "dial tcp: lookup " + host + ": " +
        (resolve_ec == asio::error::host_not_found ? "no such host" : lower_message(resolve_ec)));
  }
  std::vector<Tcp::endpoint> endpoints;
  for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  co_return endpoints;
}

// Tries the endpoints one after another and stops at the first that connects. When all fail, only
// the last error is reported, with the address it belongs to.
Task<void> connect_tcp(Socket& socket, const std::string& host, unsigned short port,
                       std::string& peer) {
  error_code last;
  Tcp::endpoint last_endpoint;
  for (const auto& endpoint : co_await endpoints_of(socket.get_executor(), host, port)) {
    error_code ignored;
    // Each attempt starts from a closed socket, which async_connect opens for the endpoint's own
    // family; a list may mix IPv4 and IPv6.
    socket.close(ignored);
    auto [connect_ec] = co_await socket.async_connect(endpoint, asio::as_tuple(use_task));
    if (!connect_ec) {
      socket.set_option(Tcp::no_delay(true), ignored);
      // write() relies on this mode: write_now must return when the socket is full, not block the
      // I/O thread.
      make_non_blocking(socket);
      peer = endpoint_text(endpoint);
      co_return;
    }
    last = connect_ec;
    last_endpoint = endpoint;
  }
  fail("dial tcp " + endpoint_text(last_endpoint) + ": connect", last);
}

std::string basic_credentials(const boost::urls::url& proxy) {
  if (!proxy.has_userinfo()) return {};
  const std::string plain = proxy.user() + ":" + proxy.password();
  // Base64 turns each 3 bytes, the last group padded, into 4 characters, and EVP_EncodeBlock adds
  // a NUL. "a:b" needs 4 + 1 = 5 bytes, and the resize to n = 4 below drops the NUL.
  std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                      reinterpret_cast<const unsigned char*>(plain.data()), int(plain.size()));
  encoded.resize(std::size_t(n));
  return "Basic " + encoded;
}

}  // namespace

std::optional<Destination> Destination::FromUrl(const boost::urls::url_view_base& url) {
  Destination d;
  if (url.scheme() == "https")
    d.tls = true;
  else if (url.scheme() != "http")
    return std::nullopt;
  if (url.host().empty()) return std::nullopt;
  // The host is kept without brackets, because the resolver, make_address and the TLS name check
  // want the bare address; authority() puts them back.
  d.host = url.host_type() == boost::urls::host_type::ipv6 ? std::string(url.encoded_host_address())
                                                           : std::string(url.host());
  d.port = url.has_port() ? url.port_number() : (d.tls ? 443 : 80);
  return d;
}

std::string Destination::authority() const { return authority_of(host, port); }

UpstreamConnection::UpstreamConnection(const Executor& executor)
    : socket_(executor), ahead_(socket_), batch_(SendBatch::of(executor)) {}

// A TLS peer that drops the connection without close_notify counts as a plain end of stream.
// Whether the response was whole is left to the parser, which knows its framing.
std::size_t UpstreamConnection::received(const error_code& ec, std::size_t n) const {
  if (ec == asio::error::eof || ec == ssl::error::stream_truncated) return 0;
  if (ec) fail("read tcp " + peer + ": read", ec);
  return n;
}

Task<std::size_t> UpstreamConnection::read_some(char* data, std::size_t size) {
  const auto [ec, n] = co_await receive(asio::buffer(data, size));
  co_return received(ec, n);
}

// Both branches deliver the error as a value, so that received() alone decides what is an end and
// what is a failure.
Task<ReadAhead::Result> UpstreamConnection::receive(asio::mutable_buffer into) {
  if (tls_) co_return co_await tls_->async_read_some(into, asio::as_tuple(use_task));
  co_return co_await socket_.async_read_some(into, asio::as_tuple(use_task));
}

Task<void> UpstreamConnection::write(std::span<const asio::const_buffer> buffers) {
  error_code ec;
  std::size_t sent = 0;
  if (tls_) {
    std::tie(ec, std::ignore) =
        co_await asio::async_write(*tls_, buffers, asio::as_tuple(use_task));
  } else {
    // The batch keeps pointers to `sent` and `ec`, which live in this frame; it stays suspended
    // until the batch has filled them in. False means that the socket took only part, and
    // write_rest goes on from `sent`.
    const bool done = batch_.gathering() ? co_await batch_.send(socket_, buffers, sent, ec)
                                         : write_now(socket_, buffers, sent, ec);
    if (!done) ec = co_await write_rest(socket_, buffers, sent);
  }
  if (ec) fail("write tcp " + peer + ": write", ec);
}

void UpstreamConnection::shutdown_send() {
  error_code ec;
  socket_.shutdown(Tcp::socket::shutdown_send, ec);
}

void UpstreamConnection::release_long_head() {
  if (scratch.capacity() > kKeptHeadStorage) std::string().swap(scratch);
  // Storage is only given back when no unparsed bytes are left in it. The reused headers are
  // replaced in the same step, since a long head grew them too.
  if (buffer_.capacity() > kReadSize && buffer_.size() == 0) {
    buffer_.shrink_to_fit();
    response_headers = Headers();
  }
}

void UpstreamConnection::start_idling() {
  if (tls_) return;
  // A target that closes the idle connection has its descriptor back at once: the pool holds
  // it until it is taken or swept, and a pool that holds thousands must not hold them closed.
  ahead_.start(buffer_.prepare(kReadSize))->on_gone = [this] {
    error_code ignored;
    socket_.close(ignored);
  };
}

bool UpstreamConnection::quiet() {
  // A read that has finished while idling brought either bytes or a close, and both rule out
  // reuse.
  if (ahead_.pending()) return !ahead_.done();
  char byte = 0;
  // Without a read under way, one byte is peeked at and left in place: 0 means closed, 1 means
  // unasked bytes, and only "would block" means quiet. For TLS this looks at the raw socket, so
  // even a record without application data makes the connection unfit.
  const auto n = ::recv(socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

Task<bool> UpstreamConnection::fill() {
  const ReadAhead::Result read = co_await next_read();
  co_return took(read);
}

Task<ReadAhead::Result> UpstreamConnection::next_read() {
  // No second prepare() here: it could move the storage that the pending read is writing to.
  if (ahead_.pending()) return ahead_.settle();  // into the space start_idling() prepared
  return receive(buffer_.prepare(kReadSize));
}

bool UpstreamConnection::took(const ReadAhead::Result& read) {
  const std::size_t n = received(std::get<0>(read), std::get<1>(read));
  // Makes the bytes readable after those already buffered; it must follow the prepare() that the
  // read went into. At the end of the stream n is 0 and nothing changes.
  buffer_.commit(n);
  return n > 0;
}

std::unique_ptr<ssl::context> make_tls_client() {
  auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
  context->set_default_verify_paths();
  // This checks the certificate chain only; dial() adds the host name check for each connection.
  context->set_verify_mode(ssl::verify_peer);
  return context;
}

Task<std::unique_ptr<UpstreamConnection>> dial(const Destination& destination,
                                               const std::optional<boost::urls::url>& proxy,
                                               ssl::context* tls) {
  auto executor = co_await asio::this_coro::executor;
  auto connection = std::make_unique<UpstreamConnection>(executor);
  if (!proxy) {
    co_await connect_tcp(connection->socket_, destination.host, destination.port, connection->peer);
  } else {
    const auto via = Destination::FromUrl(*proxy);
    if (!via)
      throw NetError("proxyconnect tcp: unsupported proxy scheme " + std::string(proxy->scheme()));
    co_await connect_tcp(connection->socket_, via->host, via->port, connection->peer);
    connection->proxy_authorization = basic_credentials(*proxy);
    if (!destination.tls) {
      // Plain http needs no tunnel: the proxy reads each request itself, so the caller must write
      // the absolute form and send proxy_authorization along.
      connection->via_http_proxy = true;
    } else {
      // A tunnel through the proxy, then TLS end to end.
      std::string request = "CONNECT " + destination.authority() +
                            " HTTP/1.1\r\nHost: " + destination.authority() + "\r\n";
      if (!connection->proxy_authorization.empty()) {
        request += "Proxy-Authorization: " + connection->proxy_authorization + "\r\n";
      }
      request += "\r\n";
      const asio::const_buffer buffer = asio::buffer(request);
      // `request` and `buffer` are locals of this coroutine and so outlive the write, which holds
      // only views of them.
      co_await connection->write({&buffer, 1});
      ResponseParser parser(connection->response_headers);
      parser.skip(true);
      co_await read_response_head(*connection, parser);
      if (parser.status() != 200) {
        throw NetError("proxyconnect tcp: proxy answered " + std::to_string(parser.status()));
      }
    }
  }
  if (destination.tls) {
    // From here on receive() and write() go through TLS, so the CONNECT exchange above must be
    // over. The stream only refers to the socket, which the connection keeps owning.
    connection->tls_ = std::make_unique<ssl::stream<Socket&>>(connection->socket_, *tls);
    // Server name and certificate check both use the destination, also behind a proxy, and must be
    // set before the handshake that uses them.
    SSL_set_tlsext_host_name(connection->tls_->native_handle(), destination.host.c_str());
    connection->tls_->set_verify_callback(ssl::host_name_verification(destination.host));
    auto [ec] = co_await connection->tls_->async_handshake(ssl::stream_base::client,
                                                           asio::as_tuple(use_task));
    if (ec) fail("tls: handshake with " + destination.authority(), ec);
  }
  co_return connection;
}

bool buffered_response_head(UpstreamConnection& connection, ResponseParser& parser) {
  auto& buffer = connection.buffer();
  while (buffer.size() > 0) {
    parser.headers().prefetch();
    error_code ec;
    // Only what the parser took is consumed. On need_more the unfinished rest stays in the buffer,
    // and the next fill() appends to it.
    buffer.consume(parser.put(buffer.data(), ec));
    if (!ec && parser.is_header_done()) return true;
    if (ec == http::error::need_more) return false;
    if (ec) fail("malformed HTTP response", ec);
  }
  return false;
}

void response_head_cut_short(const ResponseParser& parser) {
  // "EOF" means that not one byte of an answer came, as when a kept connection was closed by its
  // peer; "unexpected EOF" means that the head broke off midway.
  if (parser.got_some()) throw NetError("unexpected EOF");
  throw NetError("EOF");
}

Task<void> read_response_head(UpstreamConnection& connection, ResponseParser& parser) {
  while (!buffered_response_head(connection, parser)) {
    // A statement of its own: GCC 12 built `if (!co_await ...)` in this loop into one that
    // resumed a finished frame.
    const bool more = co_await connection.fill();
    if (!more) response_head_cut_short(parser);
  }
}

// Has three outcomes: an empty piece at the end of the body, a piece with data, or nullopt when
// more bytes must be read.
std::optional<BodyPiece> buffered_response_body(UpstreamConnection& connection,
                                                ResponseParser& parser) {
  auto& buffer = connection.buffer();
  for (;;) {
    if (parser.is_done()) return BodyPiece{};
    if (buffer.size() == 0) return std::nullopt;
    // The body is handed out as a view: the parser "copies" into nowhere and the caller
    // consumes the bytes after using them.
    parser.set_body_destination(nullptr, 0);
    error_code ec;
    const auto view = parser.put(buffer.data(), ec);
    if (ec && ec != http::error::need_more) fail("malformed HTTP response", ec);
    const auto body = parser.body_view();
    // The bytes stay in the buffer because the piece points into it. The caller must consume
    // `consumed` before the next call, or the same bytes would be parsed again.
    if (!body.empty()) return BodyPiece{body, view};
    // What gave no body data, such as chunk framing, is used up here, and the loop goes on unless
    // the parser asked for more.
    buffer.consume(view);
    if (ec) return std::nullopt;
  }
}

Task<BodyPiece> read_response_body(UpstreamConnection& connection, ResponseParser& parser) {
  for (;;) {
    if (auto piece = buffered_response_body(connection, parser)) co_return *piece;
    if (!co_await connection.fill()) {
      error_code ec;
      // The parser judges whether the stream may end here: a body delimited by the close is
      // complete, one cut short gives an error.
      parser.put_eof(ec);
      if (ec) throw NetError("unexpected EOF");
      co_return BodyPiece{};
    }
  }
}

UpstreamPool::UpstreamPool(asio::execution_context& context)
    : service(context), context_(static_cast<asio::io_context&>(context)) {}

UpstreamPool& UpstreamPool::of(const Executor& executor) {
  // The first call for a context creates its pool and later calls find the same one, which makes
  // the pool per I/O thread.
  return asio::use_service<UpstreamPool>(executor.context());
}

std::unique_ptr<UpstreamConnection> UpstreamPool::take(const std::string& key) {
  const auto it = idle_.find(key);
  if (it == idle_.end()) return nullptr;
  auto& queue = it->second;
  while (!queue.empty()) {
    // put() appends at the back, so each queue is ordered by age and the back is the newest.
    // Taking from there leaves the older ones to time out.
    Idle idle = std::move(queue.back());
    queue.pop_back();
    if (std::chrono::steady_clock::now() - idle.since >= kIdleTimeout) {
      queue.clear();  // the newest is stale, so are the others
      break;
    }
    // One that has closed or sent unasked bytes is dropped.
    if (idle.connection->quiet()) return std::move(idle.connection);
  }
  return nullptr;
}

void UpstreamPool::put(const std::string& key, std::unique_ptr<UpstreamConnection> connection) {
  // The order matters: start_idling() hands buffer space to a read, so the buffer has to be shrunk
  // before that.
  connection->release_long_head();
  connection->start_idling();
  auto& queue = idle_[key];
  queue.push_back({std::move(connection), std::chrono::steady_clock::now()});
  // The 4097th connection for a key pushes out the oldest, which is closed as it is destroyed.
  if (queue.size() > kMaxIdlePerKey) queue.pop_front();
  if (!sweeping_) arm_sweep();
}

void UpstreamPool::arm_sweep() {
  sweeping_ = true;
  if (!timer_) timer_.emplace(context_);
  // A sweep every 90 / 3 = 30 seconds closes a connection at roughly 90 to 120 seconds of idling.
  timer_->expires_after(kIdleTimeout / 3);
  timer_->async_wait([this](error_code ec) {
    if (!ec) sweep();
  });
}

// Closes connections idle for too long, so the pool holds no descriptors for a quiet target.
void UpstreamPool::sweep() {
  const auto now = std::chrono::steady_clock::now();
  for (auto it = idle_.begin(); it != idle_.end();) {
    auto& queue = it->second;
    while (!queue.empty() && now - queue.front().since >= kIdleTimeout) queue.pop_front();
    // Keys with empty queues, which take() may leave behind, are erased here, so the map does not
    // grow with each target ever used.
    it = queue.empty() ? idle_.erase(it) : std::next(it);
  }
  // Cleared before the check, so that with an empty pool the timer rests and the next put() arms
  // it again.
  sweeping_ = false;
  if (!idle_.empty()) arm_sweep();
}

// Runs before any service of the context is destroyed: the timer and sockets must go first.
void UpstreamPool::shutdown() {
  timer_.reset();
  idle_.clear();
}

}  // namespace quorvin::net
