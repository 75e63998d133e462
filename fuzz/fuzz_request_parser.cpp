// The HTTP request parser as a connection drives it: the head in pieces of a size taken from
// the input, then the body into a small buffer, until the parser finishes or refuses.
#include <algorithm>
#include <boost/beast/core/flat_buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz/check.hpp"
#include "lib/net/request_parser.hpp"

using namespace quorvin;
namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  net::Request request;
  net::RequestParser parser(request);
  boost::beast::flat_buffer buffer;
  auto feed = [&] {
    const std::size_t n = std::min(piece, input.size());
    if (n == 0) return false;
    auto room = buffer.prepare(n);
    std::memcpy(room.data(), input.data(), n);
    buffer.commit(n);
    input.remove_prefix(n);
    return true;
  };

  // One parsing step over what is buffered; false once the input is used up or refused.
  auto step = [&] {
    if (buffer.size() == 0) return feed();
    boost::beast::error_code ec;
    buffer.consume(parser.put(buffer.data(), ec));
    if (ec == http::error::need_more) return feed();
    return !ec;
  };
  while (!parser.is_header_done()) {
    if (!step()) return 0;
  }
  FUZZ_CHECK(!request.method.empty());
  FUZZ_CHECK(request.version == 10 || request.version == 11);
  // An HTTP/1.1 request without Host is refused before its head is done.
  if (request.version == 11) FUZZ_CHECK(request.headers.has("Host"));

  char body[16];
  std::size_t total = 0;
  while (!parser.is_done()) {
    parser.set_body_destination(body, sizeof body);
    const bool more = step();
    FUZZ_CHECK(parser.delivered() <= sizeof body);
    total += parser.delivered();
    if (!more) break;
  }
  FUZZ_CHECK(total <= size);
  return 0;
}
