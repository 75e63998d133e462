#pragma once
// A peer's next bytes, read before they are asked for: a client's while its request is still
// being answered, a pooled upstream connection's while it idles. The read is the watch on the
// peer (it ends when the peer closes or resets the connection), and what it gets is the start
// of the next message: one receive, where a watch and then the message's own read took two,
// and nothing to call off once the wait is over.
#include <memory>
#include <tuple>

#include "lib/net/socket.hpp"

namespace quorvin::net {

class ReadAhead {
 public:
  explicit ReadAhead(Socket& socket) : socket_(socket) {}

  // Starts a read into `into` unless one is under way; the watch reports the client gone.
  // `into` must last until the read is settled or the socket closed.
  std::shared_ptr<ClientWatch> start(boost::asio::mutable_buffer into);
  bool pending() const { return state_ != nullptr; }
  // True once the pending read has ended: the peer sent something or closed.
  bool done() const;
  using Result = std::tuple<boost::system::error_code, std::size_t>;
  // Waits for the read; its error (eof at the end of the stream) and the bytes it got. An
  // operation, not a coroutine: a wait that is not a frame of its own is a frame fewer to
  // resume, cold, when the peer's bytes come.
  Task<Result> settle();

 private:
  struct State;
  Socket& socket_;
  std::shared_ptr<State> state_;
};

}  // namespace quorvin::net
