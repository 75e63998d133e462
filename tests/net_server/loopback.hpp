#pragma once
// Loopback helpers for server tests: a server on a free port, and a raw client exchange.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <stdexcept>
#include <string>
#include <thread>

#include "lib/net/listener.hpp"
#include "lib/net/socket.hpp"

namespace quorvin::net {

namespace asio = boost::asio;

// Runs a server on a loopback port (a free one unless given) until destroyed.
class TestServer {
 public:
  explicit TestServer(Handler handler, std::string_view address = "127.0.0.1:0") {
    auto listener = Listener::Open(address, 2);
    if (!listener) throw std::runtime_error(listener.error().message());
    listener_ = std::move(*listener);
    thread_ = std::thread([this, h = std::move(handler)] { listener_->Serve(h); });
  }
  ~TestServer() {
    listener_->stop();
    thread_.join();
  }
  unsigned short port() const { return listener_->port(); }

 private:
  std::unique_ptr<Listener> listener_;
  std::thread thread_;
};

// Connects `peer` over loopback to `socket`, accepted on `socket`'s loop.
inline void connect_pair(Socket& socket, Tcp::socket& peer) {
  Acceptor acceptor(socket.get_executor(), {asio::ip::make_address("127.0.0.1"), 0});
  peer.connect(acceptor.local_endpoint());
  acceptor.accept(socket);
}

// Sends `bytes`, ends the sending side and returns everything the server wrote until it closed.
inline std::string exchange(unsigned short port, std::string_view bytes, bool half_close = true) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  asio::write(socket, asio::buffer(bytes));
  if (half_close) socket.shutdown(asio::ip::tcp::socket::shutdown_send);
  std::string out;
  boost::system::error_code ec;
  asio::read(socket, asio::dynamic_buffer(out), ec);
  return out;
}

}  // namespace quorvin::net
