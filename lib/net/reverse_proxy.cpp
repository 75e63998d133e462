#include "lib/net/reverse_proxy.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <charconv>

#include "lib/log/text_log.hpp"
#include "lib/net/hop_by_hop.hpp"
#include "lib/net/net_error.hpp"
#include "lib/net/outbound_proxy.hpp"
#include "lib/net/upstream.hpp"

namespace quorvin::net {
namespace {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

constexpr std::size_t kBodyBuffer = std::size_t{64} * 1024;

// Joins two paths with exactly one "/" between them.
void join_paths(std::string_view a, std::string_view b, std::string& out) {
  const bool a_slash = a.ends_with('/'), b_slash = b.starts_with('/');
  out.append(a);
  if (a_slash && b_slash)
    out.append(b.substr(1));
  else if (!a_slash && !b_slash)
    out.append("/").append(b);
  else
    out.append(b);
}

std::string_view client_ip(std::string_view remote_addr) {
  const auto colon = remote_addr.rfind(':');
  std::string_view ip = remote_addr.substr(0, colon);
  if (ip.size() >= 2 && ip.front() == '[') ip = ip.substr(1, ip.size() - 2);
  return ip;
}

// The length of the body as the client framed it; none for a chunked body. The parser has
// checked that every Content-Length value is the same number.
std::optional<std::uint64_t> body_length(const Request& r) {
  const std::string_view value = r.headers.get("Content-Length");
  std::uint64_t length = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (value.empty() || ec != std::errc{}) return std::nullopt;
  return length;
}

// The outgoing framing follows the body the gate reads and sends, whatever fields survived.
void append_framing(const Request& r, std::string& head) {
  const auto length = body_length(r);
  if (r.body == nullptr) {
    if (length) append_field(head, "Content-Length", "0");
  } else if (length) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, *length).ptr;
    append_field(head, "Content-Length", std::string_view(digits, std::size_t(end - digits)));
  } else {
    append_field(head, "Transfer-Encoding", "chunked");
  }
}

bool replayable(const Request& r) {
  if (r.body != nullptr) return false;
  for (std::string_view m : {"GET", "HEAD", "OPTIONS", "TRACE"}) {
    if (r.method == m) return true;
  }
  return r.headers.has("Idempotency-Key") || r.headers.has("X-Idempotency-Key");
}

// Reads response heads until one that is not informational (a 101 ends the exchange too),
// unless the client leaves first: true when it left, the read then called off. One coroutine
// for both, as a frame is a good part of a request's cost.
Task<bool> client_left_before_head(ResponseWriter& w, const Request& r,
                                   UpstreamConnection& upstream,
                                   std::optional<ResponseParser>& parser) {
  const auto watch = w.watch_client();
  if (watch) watch->on_gone = [&upstream] { upstream.socket().cancel(); };
  std::exception_ptr failed;
  if (!watch || !watch->gone) {
    try {
      do {
        parser.emplace(upstream.response_headers);
        if (r.method == "HEAD") parser->skip(true);
        // read_response_head's loop, inline and with fill()'s two steps: two frames fewer to
        // resume at every answer. (The wait a statement of its own: see read_response_head.)
        while (!buffered_response_head(upstream, *parser)) {
          const ReadAhead::Result read = co_await upstream.next_read();
          if (!upstream.took(read)) response_head_cut_short(*parser);
        }
      } while (parser->status() / 100 == 1 && parser->status() != 101);
    } catch (...) {
      failed = std::current_exception();
    }
  }
  if (watch) {
    watch->on_gone = nullptr;
    if (watch->gone) co_return true;
  }
  if (failed) std::rethrow_exception(failed);
  co_return false;
}

// Why a switch of protocols cannot be tunnelled, or empty when the request asked for it.
std::string unasked_switch(const Request& r, const Headers& response) {
  const std::string_view asked = r.upgrade ? r.headers.get("Upgrade") : std::string_view{};
  const std::string_view offered = response.get("Upgrade");
  if (!asked.empty() && iequals(asked, offered)) return {};
  return "backend tried to switch protocol \"" + std::string(offered) + "\" when \"" +
         std::string(asked) + "\" was requested";
}

Task<void> pump(ByteStream& from, UpstreamConnection& to) {
  std::unique_ptr<char[]> buffer(new char[kBodyBuffer]);
  while (std::size_t n = co_await from.read_some(buffer.get(), kBodyBuffer)) {
    const asio::const_buffer piece(buffer.get(), n);
    co_await to.write({&piece, 1});
  }
  to.shutdown_send();
}

Task<void> pump(UpstreamConnection& from, ByteStream& to) {
  std::unique_ptr<char[]> buffer(new char[kBodyBuffer]);
  while (std::size_t n = co_await from.read_some(buffer.get(), kBodyBuffer)) {
    co_await to.write({buffer.get(), n});
  }
  to.close_write();
}

}  // namespace

ReverseProxy::ReverseProxy(boost::urls::url target) : target_(std::move(target)) {
  const auto destination = Destination::FromUrl(target_);
  if (!destination) {
    const bool web = target_.scheme() == "http" || target_.scheme() == "https";
    unusable_ = web ? "http: no Host in request URL"
                    : "unsupported protocol scheme \"" + std::string(target_.scheme()) + "\"";
    return;
  }
  destination_ = std::make_unique<Destination>(*destination);
  path_ = target_.encoded_path();
  query_ = target_.encoded_query();
  proxy_ =
      OutboundProxy::FromEnvironment().For(target_.scheme(), destination->host, destination->port);
  pool_key_ = std::string(target_.scheme()) + "://" + destination->authority();
  if (proxy_) pool_key_ += " via " + std::string(proxy_->buffer());
  if (destination->tls) tls_ = make_tls_client();
}

ReverseProxy::~ReverseProxy() = default;

void ReverseProxy::build_head(const Request& r, bool absolute,
                              const std::string& proxy_authorization, std::string& head) const {
  head.clear();
  head.append(r.method).push_back(' ');
  if (absolute)
    head.append(destination_->tls ? "https://" : "http://").append(destination_->authority());
  const std::size_t path_start = head.size();
  join_paths(path_, r.escaped_path(), head);
  if (head.size() == path_start) head.push_back('/');
  if (!query_.empty() || !r.raw_query.empty()) {
    head.push_back('?');
    head.append(query_);
    if (!query_.empty() && !r.raw_query.empty()) head.push_back('&');
    head.append(r.raw_query);
  }
  head.append(" HTTP/1.1\r\n");
  append_field(head, "Host", r.host.empty() ? destination_->authority() : r.host);

  const HopByHop hop_by_hop(r.headers);
  std::string forwarded_for;
  for (const auto& f : r.headers.fields()) {
    if (iequals(f.name, "Host") || iequals(f.name, "Content-Length") || hop_by_hop(f.name)) {
      continue;
    }
    if (iequals(f.name, "X-Forwarded-For")) {
      forwarded_for.append(f.value).append(", ");
      continue;
    }
    append_field(head, f.name, f.value);
  }
  if (r.upgrade) {
    append_field(head, "Connection", "Upgrade");
    append_field(head, "Upgrade", r.headers.get("Upgrade"));
  }
  if (r.headers.get("Te").find("trailers") != std::string_view::npos) {
    append_field(head, "Te", "trailers");
  }
  forwarded_for.append(client_ip(r.remote_addr));
  append_field(head, "X-Forwarded-For", forwarded_for);
  append_framing(r, head);
  if (absolute && !proxy_authorization.empty()) {
    append_field(head, "Proxy-Authorization", proxy_authorization);
  }
  head.append("\r\n");
}

// Streams the client's body to the target in a fixed buffer, re-chunked when it came chunked.
Task<void> ReverseProxy::send_body(UpstreamConnection& upstream, Request& r) const {
  const bool chunked = !body_length(r);
  std::unique_ptr<char[]> buffer(new char[kBodyBuffer]);
  char line[24];
  while (std::size_t n = co_await r.body->read(buffer.get(), kBodyBuffer)) {
    std::size_t line_size = 0;
    if (chunked) {
      line_size = std::size_t(std::to_chars(line, line + 20, n, 16).ptr - line);
      line[line_size++] = '\r';
      line[line_size++] = '\n';
    }
    const asio::const_buffer pieces[] = {asio::buffer(line, line_size),
                                         asio::buffer(buffer.get(), n),
                                         asio::buffer("\r\n", chunked ? 2 : 0)};
    co_await upstream.write(pieces);
  }
  if (chunked) {
    const asio::const_buffer end = asio::buffer("0\r\n\r\n", 5);
    co_await upstream.write({&end, 1});
  }
}

namespace {

// Why an exchange that failed before its final head failed; `dialled` once connected.
std::string_view failure_cause(std::string_view message, bool dialled) {
  if (!dialled) return "connect";
  return message.starts_with("malformed HTTP response") ? "framing" : "response";
}

}  // namespace

void ReverseProxy::report(const Request& r, const ProxyError& error) const {
  if (report_) return report_(r, error);
  textlog::print("http: proxy error: " + std::string(error.message));
}

Task<void> ReverseProxy::bad_gateway(ResponseWriter& w, const Request& r, std::string_view cause,
                                     const std::string& reason) const {
  report(r, {cause, reason, true});
  w.write_header(502);
  co_return;
}

Task<void> ReverseProxy::Serve(ResponseWriter& w, Request& r) {
  if (!destination_) co_return co_await bad_gateway(w, r, "target", unusable_);
  auto& pool = UpstreamPool::of(co_await asio::this_coro::executor);
  std::unique_ptr<UpstreamConnection> upstream;
  std::optional<ResponseParser> parser;
  std::string failure;
  bool dialled = false;
  // A pooled connection the target has closed fails before any answer; a request that can be
  // replayed then gets one more try on a fresh connection.
  for (int attempt = 0; attempt < 2; ++attempt) {
    upstream = attempt == 0 ? pool.take(pool_key_) : nullptr;
    const bool reused = upstream != nullptr;
    parser.reset();
    try {
      dialled = false;
      if (!upstream) upstream = co_await dial(*destination_, proxy_, tls_.get());
      dialled = true;
      build_head(r, upstream->via_http_proxy, upstream->proxy_authorization, upstream->scratch);
      const asio::const_buffer head = asio::buffer(upstream->scratch);
      co_await upstream->write({&head, 1});
      if (r.body != nullptr) co_await send_body(*upstream, r);
      // Waiting on the target, the client may leave: the exchange is then abandoned and its
      // upstream connection closed with this frame.
      if (co_await client_left_before_head(w, r, *upstream, parser)) {
        textlog::print("http: proxy error: context canceled");
        throw AbortHandler();
      }
      failure.clear();
      break;
    } catch (const AbortHandler&) {
      throw;
    } catch (const std::exception& e) {
      failure = e.what();
      const bool answered = parser && parser->got_some();
      if (!reused || !replayable(r) || answered) break;
    }
  }
  if (!failure.empty())
    co_return co_await bad_gateway(w, r, failure_cause(failure, dialled), failure);
  if (parser->status() == 101) failure = unasked_switch(r, parser->headers());
  if (!failure.empty()) co_return co_await bad_gateway(w, r, "switch", failure);
  co_await relay(w, r, *parser, std::move(upstream), pool);
}

Task<void> ReverseProxy::relay(ResponseWriter& w, const Request& r, ResponseParser& parser,
                               std::unique_ptr<UpstreamConnection> upstream, UpstreamPool& pool) {
  const int status = parser.status();
  const HopByHop hop_by_hop(parser.headers());
  parser.headers().remove_if([&](const Headers::Field& f) {
    const bool switching =
        status == 101 && (iequals(f.name, "Upgrade") || iequals(f.name, "Connection"));
    return !switching && hop_by_hop(f.name);
  });
  // The head is handed on with the first piece of the body, or before the first wait for one:
  // a body whose framing breaks before that is answered 502 instead.
  bool head_given = false;
  auto give_head = [&] {
    if (head_given) return;
    w.header().take_all(parser.headers());
    w.write_header(status);
    head_given = true;
  };
  if (status == 101) {
    give_head();
    co_return co_await tunnel(w, *upstream);
  }

  auto& buffer = upstream->buffer();
  for (;;) {
    BodyPiece piece;
    std::string broken;
    try {
      std::optional<BodyPiece> buffered = buffered_response_body(*upstream, parser);
      if (!buffered) {
        // Stream as it arrives: what has come is sent before waiting for more.
        give_head();
        co_await w.flush();
        buffered = co_await read_response_body(*upstream, parser);
      }
      piece = *buffered;
    } catch (const NetError& e) {
      broken = e.what();
    }
    if (!broken.empty()) {
      const std::string_view cause = failure_cause(broken, true);
      if (!head_given) co_return co_await bad_gateway(w, r, cause, broken);
      // The head is out: a cut body must not look complete.
      report(r, {cause, broken, false});
      throw AbortHandler();
    }
    give_head();
    if (piece.data.empty()) break;
    co_await w.write(piece.data);
    buffer.consume(piece.consumed);
  }
  // Bytes past the end of the answer belong to no request: such a connection is not reused.
  if (parser.keep_alive() && buffer.size() == 0) pool.put(pool_key_, std::move(upstream));
}

Task<void> ReverseProxy::tunnel(ResponseWriter& w, UpstreamConnection& upstream) {
  co_await w.flush();
  ByteStream* client = w.hijack();
  if (client == nullptr) throw AbortHandler();
  auto& buffer = upstream.buffer();
  if (buffer.size() > 0) {
    co_await client->write({static_cast<const char*>(buffer.data().data()), buffer.size()});
    buffer.consume(buffer.size());
  }
  try {
    co_await (pump(*client, upstream) && pump(upstream, *client));
  } catch (const std::exception&) {
    // Either side closing abruptly ends the tunnel.
  }
}

}  // namespace quorvin::net
