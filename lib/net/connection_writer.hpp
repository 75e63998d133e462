#pragma once
// The response writer of a server connection: buffers a small answer so it goes out with a
// Content-Length in one write, and switches to chunked encoding once the body outgrows the buffer.
#include <boost/beast/core/flat_buffer.hpp>
#include <string>

#include "lib/net/buffer_pool.hpp"
#include "lib/net/send_batch.hpp"
#include "lib/net/socket.hpp"

namespace quorvin::net {

// What the writer's connection does for watch_client().
class ClientWatcher {
 public:
  virtual std::shared_ptr<ClientWatch> watch_client() = 0;

 protected:
  ~ClientWatcher() = default;
};

class ConnectionWriter final : public ResponseWriter {
 public:
  // Bodies up to this size are held back until the handler returns or flushes.
  static constexpr std::size_t kBufferSize = kWriteBufferSize;

  // `raw` is the connection handed to a handler that switched protocols; `watcher` watches its
  // client.
  ConnectionWriter(Socket& socket, ByteStream& raw, ClientWatcher& watcher);

  // Starts the answer to `request`; `keep_alive` says whether the client allows another request.
  void reset(const Request& request, bool keep_alive);

  Headers& header() override { return headers_; }
  void write_header(int status) override;
  Task<void> write(std::string_view data) override;
  Task<void> flush() override;
  bool wrote_header() const override { return head_sent_; }
  ByteStream* hijack() override;
  std::shared_ptr<ClientWatch> watch_client() override { return watcher_.watch_client(); }

  // While set, the client waits for "100 Continue" before it sends the request's body: an
  // answer that starts first closes the connection, as the body may or may not follow it.
  void awaiting_continue(bool waiting) { awaiting_continue_ = waiting; }

  // Completes the answer after the handler returned.
  Task<void> finish();
  // True when the connection may carry another request after this answer.
  bool keep_alive() const { return keep_alive_ && !hijacked_; }
  bool hijacked() const { return hijacked_; }

 private:
  bool body_allowed() const;
  void build_head(bool final, std::string_view first_data);
  std::string_view buffered() const {
    return {static_cast<const char*>(body_.data().data()), body_.size()};
  }
  // Sends the head when it is still pending, then `data` framed as the head announced.
  Task<void> send(std::string_view data, bool final);

  Socket& socket_;
  ByteStream& raw_;
  ClientWatcher& watcher_;
  SendBatch& batch_;
  Headers headers_;
  std::string head_;
  // Taken from the pool by the first buffered write, given back once sent.
  boost::beast::basic_flat_buffer<PooledAllocator<char>> body_{kBufferSize};
  int status_ = 0;
  bool head_request_ = false;
  bool http10_ = false;
  bool keep_alive_ = true;
  bool head_sent_ = false;
  bool chunked_ = false;
  bool hijacked_ = false;
  bool awaiting_continue_ = false;
  std::int64_t declared_ = -1;  // Content-Length set by the handler
  std::int64_t sent_ = 0;       // body bytes sent or accounted for
};

}  // namespace quorvin::net
