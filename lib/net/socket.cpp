/*
 * Formats peer addresses and sends whole buffer sequences on a TCP socket, trying an immediate
 * write before suspending. write_all asks write_now first and hands the count it sent to
 * write_rest, so no byte goes out twice.
 */
#include "lib/net/socket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>

namespace quorvin::net {

namespace asio = boost::asio;
using boost::system::error_code;

std::string endpoint_text(const Tcp::endpoint& endpoint) {
  auto address = endpoint.address();
  // A dual-stack listener sees IPv4 peers as mapped IPv6 addresses; show them as IPv4.
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  }
  const std::string port = std::to_string(endpoint.port());
  if (address.is_v6()) return "[" + address.to_string() + "]:" + port;
  return address.to_string() + ":" + port;
}

void make_non_blocking(Socket& socket) {
  error_code ec;
  // A failure here is dropped: on a socket left blocking, write_now sends nothing and leaves
  // everything to write_rest.
  if (!socket.non_blocking()) socket.non_blocking(true, ec);
}

bool write_now(Socket& socket, std::span<const asio::const_buffer> buffers, std::size_t& sent,
               error_code& ec) {
  sent = socket.non_blocking() ? socket.write_some(buffers, ec) : 0;
  // A full send buffer is no failure: ec is cleared, sent is 0, and write_rest waits for room.
  if (ec == asio::error::would_block) ec = {};
  return ec || sent == asio::buffer_size(buffers);
}

Task<error_code> write_rest(Socket& socket, std::span<const asio::const_buffer> buffers,
                            std::size_t sent) {
  boost::beast::buffers_suffix<std::span<const asio::const_buffer>> rest(buffers);
  // Skips across buffer borders: of buffers of 100 and 50 bytes with 120 sent, the last 30 bytes
  // remain.
  rest.consume(sent);
  error_code ec;
  std::tie(ec, std::ignore) = co_await asio::async_write(socket, rest, asio::as_tuple(use_task));
  co_return ec;
}

Task<error_code> write_all(Socket& socket, std::span<const asio::const_buffer> buffers) {
  error_code ec;
  std::size_t sent = 0;
  if (write_now(socket, buffers, sent, ec)) co_return ec;
  co_return co_await write_rest(socket, buffers, sent);
}

}  // namespace quorvin::net
