/*
 * Performs a blocking HTTP GET that follows redirects. HttpGet runs get_following on an io_context
 * of its own for at most the timeout; get_following calls get_once for each URL in the chain, and
 * get_once dials, sends the request and reads the answer. Failures leave get_once as exceptions
 * and become error results in get_following. A result still empty after the run is reported as a
 * timeout.
 */
#include "lib/net/http_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/url/parse.hpp>

#include "lib/net/net_error.hpp"
#include "lib/net/outbound_proxy.hpp"
#include "lib/net/upstream.hpp"

namespace quorvin::net {
namespace {

namespace asio = boost::asio;

constexpr int kMaxRedirects = 10;

bool is_redirect(int status) {
  // Other 3xx statuses, such as 304, count as final answers.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The body of the answer whose head `parser` read, up to `limit` bytes.
Task<std::string> read_body(UpstreamConnection& connection, ResponseParser& parser,
                            std::size_t limit) {
  std::string body;
  // Reaching the limit cuts the body without an error: with a limit of 10, pieces of 8 and 5 bytes
  // yield 8 and then 2.
  while (body.size() < limit) {
    const BodyPiece piece = co_await read_response_body(connection, parser);
    if (piece.data.empty()) break;
    body.append(piece.data.substr(0, limit - body.size()));
    connection.buffer().consume(piece.consumed);
  }
  co_return body;
}

// One GET: the answer and, for a redirect, the Location field (the body is then not read).
Task<std::pair<HttpAnswer, std::string>> get_once(const boost::urls::url& url,
                                                  const OutboundProxy& outbound,
                                                  asio::ssl::context* tls, std::size_t body_limit) {
  const auto destination = Destination::FromUrl(url);
  if (!destination) {
    if (url.scheme() == "http" || url.scheme() == "https")
      throw NetError("http: no Host in request URL");
    throw NetError("unsupported protocol scheme \"" + std::string(url.scheme()) + "\"");
  }
  const auto proxy = outbound.For(url.scheme(), destination->host, destination->port);
  auto connection = co_await dial(*destination, proxy, tls);
  std::string request = "GET ";
  // A proxy needs the absolute form to know where to forward the request; otherwise the target is
  // only path and query.
  if (connection->via_http_proxy)
    request += std::string(url.scheme()) + "://" + destination->authority();
  const std::string_view path = url.encoded_path();
  request += path.empty() ? "/" : std::string(path);
  if (url.has_query()) request += "?" + std::string(url.encoded_query());
  request += " HTTP/1.1\r\nHost: " + std::string(url.encoded_host_and_port()) +
             "\r\nUser-Agent: quorvin\r\nConnection: close\r\n";
  if (connection->via_http_proxy && !connection->proxy_authorization.empty()) {
    request += "Proxy-Authorization: " + connection->proxy_authorization + "\r\n";
  }
  request += "\r\n";
  const asio::const_buffer buffer = asio::buffer(request);
  co_await connection->write({&buffer, 1});
  std::optional<ResponseParser> parser;
  // A 1xx head is interim (103 / 100 == 1), so reading goes on, with a fresh parser each time,
  // until the final head arrives.
  do {
    parser.emplace(connection->response_headers);
    co_await read_response_head(*connection, *parser);
  } while (parser->status() / 100 == 1);
  HttpAnswer answer{parser->status(), {}};
  std::string location(parser->headers().get("Location"));
  // A redirect status without a Location is a final answer, so its body is read; get_following
  // makes the same test.
  if (!is_redirect(answer.status) || location.empty())
    answer.body = co_await read_body(*connection, *parser, body_limit);
  co_return std::pair{std::move(answer), std::move(location)};
}

// Stores the outcome in `result`: a coroutine's own value must be default-constructible.
Task<void> get_following(std::string url_text, std::size_t body_limit,
                         std::optional<Result<HttpAnswer>>& result) {
  const auto outbound = OutboundProxy::FromEnvironment();
  std::unique_ptr<asio::ssl::context> tls;
  for (int redirects = 0;; ++redirects) {
    // Rebuilt for each URL, so an error names the one that failed rather than the one first asked
    // for.
    const auto quoted = "Get \"" + url_text + "\": ";
    auto parsed = boost::urls::parse_uri(url_text);
    if (!parsed) {
      result.emplace(Error::New(quoted + parsed.error().message()));
      co_return;
    }
    const boost::urls::url url(*parsed);
    // Made at the first https URL and kept for later ones; a chain of plain http never needs it.
    if (url.scheme() == "https" && !tls) tls = make_tls_client();
    std::pair<HttpAnswer, std::string> answer;
    std::string failure;
    try {
      answer = co_await get_once(url, outbound, tls.get(), body_limit);
    } catch (const std::exception& e) {
      // Copied because the text may not outlive the exception.
      failure = e.what();
    }
    if (!failure.empty()) {
      result.emplace(Error::New(quoted + failure));
      co_return;
    }
    if (!is_redirect(answer.first.status) || answer.second.empty()) {
      result.emplace(std::move(answer.first));
      co_return;
    }
    // The tenth redirect is still followed (redirects is 9, and 10 > 10 is false); the eleventh
    // stops here, after eleven requests.
    if (redirects + 1 > kMaxRedirects) {
      result.emplace(Error::New(quoted + "stopped after 10 redirects"));
      co_return;
    }
    auto location = boost::urls::parse_uri_reference(answer.second);
    if (!location) {
      result.emplace(Error::New(quoted + "invalid redirect location"));
      co_return;
    }
    boost::urls::url next;
    (void)boost::urls::resolve(url, *location, next);
    url_text = std::string(next.buffer());
  }
}

}  // namespace

Result<HttpAnswer> HttpGet(std::string_view url, std::chrono::milliseconds timeout,
                           std::size_t body_limit) {
  std::optional<Result<HttpAnswer>> result;
  {
    // Declared after `result`: a GET still pending at the deadline is destroyed with the
    // context, before what it would write to.
    asio::io_context io;
    asio::co_spawn(io, get_following(std::string(url), body_limit, result), asio::detached);
    // Returns as soon as the work is done, or at the deadline. The whole redirect chain shares
    // this one timeout.
    io.run_for(timeout);
  }
  if (!result) {
    return Error::New("Get \"" + std::string(url) + "\": timed out after " +
                      std::to_string(timeout.count()) + "ms");
  }
  return std::move(*result);
}

}  // namespace quorvin::net
