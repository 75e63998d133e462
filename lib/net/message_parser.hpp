#pragma once
// HTTP/1 message framing, for both directions: the head is parsed once it is whole, its
// fields handed to the derived parser one by one, and the body handed out in steps, straight
// into the caller's buffer (or, for a caller that only looks, as a view into its input).
// Errors are Beast's HTTP error codes, so that callers tell "need more" from a refusal.
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <cstdint>
#include <string_view>

namespace quorvin::net {

// The fields that framing or the request checks look at; every other is `other`.
enum class FieldName : std::uint8_t {
  other,
  connection,
  content_length,
  expect,
  host,
  proxy_connection,
  transfer_encoding,
};
FieldName field_name(std::string_view name);

class MessageParser {
 public:
  using error_code = boost::system::error_code;
  using Error = boost::beast::http::error;
  static constexpr Error kNone{};
  // Header block limit: past it the head is refused with header_limit.
  static constexpr std::size_t kHeaderLimit = 1 << 20;

  MessageParser(const MessageParser&) = delete;
  MessageParser& operator=(const MessageParser&) = delete;
  virtual ~MessageParser() = default;

  // Parses one step from `input` (the whole head, a chunk's size line, a piece of the body)
  // and returns the bytes it used; need_more asks for more input than `input` holds.
  std::size_t put(boost::asio::const_buffer input, error_code& ec);
  // The input has ended: fine for a body that runs to the end of the connection, else
  // partial_message.
  void put_eof(error_code& ec);
  // The message has no body whatever its head says (the answer to HEAD).
  void skip(bool no_body) { no_body_ = no_body; }

  bool got_some() const { return got_some_; }
  bool is_header_done() const { return state_ != State::head; }
  bool is_done() const { return state_ == State::done; }
  bool chunked() const { return chunked_; }
  // The head listed "upgrade" in Connection.
  bool upgrade() const { return connection_upgrade_; }
  bool keep_alive() const;

  // Where the next body bytes go; `delivered()` counts what has been copied there. Without a
  // destination the body is only looked at: the next put() leaves its piece in body_view()
  // and counts it as used.
  void set_body_destination(char* data, std::size_t size) {
    dest_ = data;
    dest_size_ = size;
    delivered_ = 0;
    body_view_ = {};
  }
  std::size_t delivered() const { return delivered_; }
  std::string_view body_view() const { return body_view_; }

 protected:
  enum class Kind : bool { request, response };
  explicit MessageParser(Kind kind) : kind_(kind) {}

  unsigned version() const { return version_; }
  int status() const { return status_; }

  // Called once the head is whole, in order: the start line, each field (folded lines joined
  // with a space), then the end of the head with the framing known. Setting `err` refuses the
  // message.
  virtual void on_request_line(std::string_view /*method*/, std::string_view /*target*/,
                               Error& /*err*/) {}
  virtual void on_field(FieldName /*known*/, std::string_view /*name*/, std::string_view /*value*/,
                        Error& /*err*/) {}
  virtual void on_header(Error& /*err*/) {}

 private:
  enum class State : std::uint8_t {
    head,
    body,
    body_to_eof,
    chunk_size,
    chunk_data,
    trailers,
    done
  };

  std::size_t step(const char* p, std::size_t n, Error& err);
  std::size_t put_head(const char* p, std::size_t n, Error& err);
  template <bool kWhole>
  const char* parse_head(const char* p, const char* end, Error& err);
  template <bool kWhole>
  const char* parse_request_line(const char* p, const char* end, Error& err);
  template <bool kWhole>
  const char* parse_status_line(const char* p, const char* end, Error& err);
  const char* parse_version(const char* p, const char* end, Error& err);
  template <bool kWhole>
  const char* parse_field(const char* p, const char* end, Error& err);
  void frame(FieldName known, std::string_view value, Error& err);
  void finish_head(Error& err);
  std::size_t put_chunk_size(const char* p, std::size_t n, Error& err);
  std::size_t put_trailers(const char* p, std::size_t n, Error& err);
  std::size_t deliver_body(const char* p, std::size_t n);

  Kind kind_;
  State state_ = State::head;
  bool got_some_ = false;  // some of the head has come, and been looked at
  bool no_body_ = false;
  bool chunked_ = false;
  bool has_length_ = false;
  bool connection_close_ = false;
  bool connection_keep_alive_ = false;
  bool connection_upgrade_ = false;
  bool need_eof_ = false;
  bool expect_crlf_ = false;  // the CRLF that ends a chunk's data is still to come
  unsigned version_ = 0;
  int status_ = 0;
  std::size_t scan_ = 0;    // where the search for the end of the head or trailers goes on
  std::uint64_t left_ = 0;  // of the body or of the chunk
  char* dest_ = nullptr;
  std::size_t dest_size_ = 0;
  std::size_t delivered_ = 0;
  std::string_view body_view_;
};

}  // namespace quorvin::net
