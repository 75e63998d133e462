#pragma once
// Socket types bound to the concrete executor of an I/O thread.
#include <boost/asio/ip/tcp.hpp>
#include <span>

#include "lib/net/http.hpp"

namespace quorvin::net {

using Tcp = boost::asio::ip::tcp;
using Socket = boost::asio::basic_stream_socket<Tcp, Executor>;
using Acceptor = boost::asio::basic_socket_acceptor<Tcp, Executor>;
using Resolver = boost::asio::ip::basic_resolver<Tcp, Executor>;

// "ip:port", or "[ip]:port" for IPv6, as peers are written in requests and logs.
std::string endpoint_text(const Tcp::endpoint& endpoint);

// Puts the socket in non-blocking mode, where write_all can send without waiting.
void make_non_blocking(Socket& socket);

// Writes all of `buffers`. On a non-blocking socket what it takes at once goes without a trip
// through the event loop, and only the rest waits for room.
Task<boost::system::error_code> write_all(Socket& socket,
                                          std::span<const boost::asio::const_buffer> buffers);

// write_all in two steps, for the hot paths, where a coroutine frame per write is most of its
// cost: write_now sends what the socket takes at once into `sent` and returns true when the
// write is over (all sent, or failed with `ec` set); otherwise write_rest waits to send the rest.
bool write_now(Socket& socket, std::span<const boost::asio::const_buffer> buffers,
               std::size_t& sent, boost::system::error_code& ec);
Task<boost::system::error_code> write_rest(Socket& socket,
                                           std::span<const boost::asio::const_buffer> buffers,
                                           std::size_t sent);

}  // namespace quorvin::net
