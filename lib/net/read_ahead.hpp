#pragma once
// The client's next bytes, read while its request is still being answered. The read is the
// watch on the client (it ends when the client closes or resets the connection), and what it
// gets is the start of the next request: one receive, where a watch and then the next
// request's own read took two, and nothing to call off once the answer has come.
#include <functional>
#include <memory>
#include <string_view>

#include "lib/net/socket.hpp"

namespace quorvin::net {

class ReadAhead {
 public:
  // As much as a connection between requests reads at once.
  static constexpr std::size_t kReadSize = 256;

  explicit ReadAhead(Socket& socket) : socket_(socket) {}

  // Starts the read unless one is under way; the watch reports the client gone.
  std::shared_ptr<ClientWatch> start();
  bool pending() const { return state_ != nullptr; }
  // Waits for the read, hands what it got to `take` and returns its error (eof at the end of
  // the stream).
  Task<boost::system::error_code> settle(const std::function<void(std::string_view)>& take);

 private:
  struct State;
  Socket& socket_;
  std::shared_ptr<State> state_;
};

}  // namespace quorvin::net
