#pragma once
// The HTTP/1.1 server: one io_context per I/O thread, each with its own acceptor on the shared
// port, and one coroutine per connection, run by the thread with the fewest connections. No
// time-outs of any kind.
#include <atomic>
#include <memory>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/net/http.hpp"
#include "lib/net/socket.hpp"

namespace quorvin::net {

class Listener {
 public:
  // Binds `address` ("host:port"; empty host = every interface, empty address = port 80) for
  // `threads` I/O threads (0 = one per core the process may run on). The error reads "listen tcp
  // :80: bind: ...".
  static Result<std::unique_ptr<Listener>> Open(std::string_view address, unsigned threads = 0);
  ~Listener();

  unsigned short port() const { return port_; }
  // Serves until stop(); returns the reason serving ended.
  Error Serve(const Handler& handler);
  // Ends Serve from any thread.
  void stop();
  // For a clean stop, from any thread: accepts no more connections, and each answer from now
  // on closes its connection. Serving goes on until stop().
  void drain();
  // Requests read and not yet answered in full, over every I/O thread.
  std::size_t answering() const;

 private:
  struct Loop;
  Listener() = default;
  Task<void> accept_loop(Loop& loop, const Handler& handler);
  void accept_waiting(Loop& loop, const Handler& handler);
  void admit(Loop& loop, Socket socket, const Handler& handler);
  Loop& least_loaded(Loop& accepting);
  void dispatch(Loop& accepting, Socket socket, const Handler& handler);
  std::vector<std::unique_ptr<Loop>> loops_;
  unsigned short port_ = 0;
  std::atomic<bool> draining_{false};
};

// Listens on `address` and serves `handler` until listening fails.
Error Serve(std::string_view address, const Handler& handler, unsigned threads = 0);

}  // namespace quorvin::net
