#pragma once
// Socket types bound to the concrete executor of an I/O thread.
#include <boost/asio/ip/tcp.hpp>

#include "lib/net/http.hpp"

namespace quorvin::net {

using Tcp = boost::asio::ip::tcp;
using Socket = boost::asio::basic_stream_socket<Tcp, Executor>;
using Acceptor = boost::asio::basic_socket_acceptor<Tcp, Executor>;
using Resolver = boost::asio::ip::basic_resolver<Tcp, Executor>;

// "ip:port", or "[ip]:port" for IPv6, as peers are written in requests and logs.
std::string endpoint_text(const Tcp::endpoint& endpoint);

}  // namespace quorvin::net
