#include "lib/net/connection_writer.hpp"

#include <algorithm>
#include <array>
#include <boost/beast/http/status.hpp>
#include <charconv>
#include <ctime>

namespace quorvin::net {
namespace {

// The Date field, formatted once per second per thread.
std::string_view http_date() {
  thread_local std::time_t cached_at = 0;
  thread_local char text[40];
  const std::time_t now = std::time(nullptr);
  if (now != cached_at) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    cached_at = now;
  }
  return text;
}

void append_number(std::string& out, std::uint64_t n, int base = 10) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, n, base).ptr;
  out.append(digits, end);
}

// Throws the way the client connection's other operations do.
Task<void> send_all(Socket& socket, std::span<const boost::asio::const_buffer> buffers) {
  const auto ec = co_await write_all(socket, buffers);
  if (ec) throw boost::system::system_error(ec);
}

bool parse_length(std::string_view text, std::int64_t& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out >= 0;
}

// Plain flags rather than optionals: clang-tidy's optional-access check spent minutes on the
// head's branches.
struct HeadFields {
  bool connection = false, close = false;  // the first Connection value is "close"
  bool length = false;
  std::string_view length_text;  // the first Content-Length value
  bool type = false, date = false;

  static HeadFields of(const Headers& headers) {
    HeadFields out;
    for (const auto& f : headers.fields()) {
      if (iequals(f.name, "Connection")) {
        if (!out.connection) out.close = iequals(f.value, "close");
        out.connection = true;
      } else if (iequals(f.name, "Content-Length")) {
        if (!out.length) out.length_text = f.value;
        out.length = true;
      } else if (iequals(f.name, "Content-Type")) {
        out.type = true;
      } else if (iequals(f.name, "Date")) {
        out.date = true;
      }
    }
    return out;
  }
};

}  // namespace

ConnectionWriter::ConnectionWriter(Socket& socket, ByteStream& raw, ClientWatcher& watcher)
    : socket_(socket), raw_(raw), watcher_(watcher), batch_(SendBatch::of(socket.get_executor())) {}

void ConnectionWriter::reset(const Request& request, bool keep_alive) {
  headers_.clear();
  body_.clear();
  status_ = 0;
  head_request_ = request.method == "HEAD";
  http10_ = request.version < 11;
  keep_alive_ = keep_alive;
  head_sent_ = chunked_ = hijacked_ = awaiting_continue_ = false;
  declared_ = -1;
  sent_ = 0;
}

void ConnectionWriter::write_header(int status) {
  if (status_ == 0 && !head_sent_) status_ = status;
}

bool ConnectionWriter::body_allowed() const {
  return !(status_ / 100 == 1 || status_ == 204 || status_ == 304);
}

void ConnectionWriter::build_head(bool final, std::string_view first_data) {
  if (status_ == 0) status_ = 200;
  head_.clear();
  head_.append(http10_ ? "HTTP/1.0 " : "HTTP/1.1 ");
  append_number(head_, unsigned(status_));
  head_.push_back(' ');
  const auto reason = boost::beast::http::obsolete_reason(boost::beast::http::status(status_));
  if (reason == "<unknown-status>")
    head_.append("status code ").append(std::to_string(status_));
  else
    head_.append(reason);
  head_.append("\r\n");

  // One look at the fields the writer acts on; the first value of each counts.
  const HeadFields own = HeadFields::of(headers_);
  if (own.close || awaiting_continue_) keep_alive_ = false;
  const bool bad_length = own.length && !parse_length(own.length_text, declared_);
  if (bad_length) declared_ = -1;
  if (!own.type && !first_data.empty() && body_allowed()) {
    headers_.add("Content-Type", detect_content_type(first_data));
  }
  // The framing is the writer's own: a handler's Transfer-Encoding, or a Content-Length that
  // is no number, is dropped.
  for (const auto& f : headers_.fields()) {
    if (iequals(f.name, "Transfer-Encoding") || (bad_length && iequals(f.name, "Content-Length")))
      continue;
    append_field(head_, f.name, f.value);
  }
  if (!own.date) append_field(head_, "Date", http_date());

  if (status_ == 101) {
    head_.append("\r\n");
    return;
  }
  if (!body_allowed()) {
    if (status_ != 304 && status_ / 100 != 1 && declared_ > 0) keep_alive_ = false;
  } else if (declared_ < 0) {
    if (final) {
      if (!(head_request_ && body_.size() == 0)) {
        head_.append("Content-Length: ");
        append_number(head_, body_.size());
        head_.append("\r\n");
      }
      declared_ = std::int64_t(body_.size());
    } else if (head_request_) {
      // The length is unknown and no body follows; the client learns nothing more.
    } else if (!http10_) {
      head_.append("Transfer-Encoding: chunked\r\n");
      chunked_ = true;
    } else {
      keep_alive_ = false;  // the body ends with the connection
    }
  }
  if (!keep_alive_)
    head_.append("Connection: close\r\n");
  else if (http10_)
    head_.append("Connection: keep-alive\r\n");
  head_.append("\r\n");
}

Task<void> ConnectionWriter::write(std::string_view data) {
  if (!head_sent_ && body_.size() + data.size() <= kBufferSize) {
    if (data.empty()) co_return;
    if (body_.capacity() == 0) body_.reserve(kBufferSize);  // one pooled block
    body_.commit(boost::asio::buffer_copy(body_.prepare(data.size()), boost::asio::buffer(data)));
    co_return;
  }
  co_await send(data, false);
}

Task<void> ConnectionWriter::flush() { co_await send({}, false); }

Task<void> ConnectionWriter::finish() {
  if (hijacked_) co_return;
  co_await send({}, true);
  if (chunked_) {
    const boost::asio::const_buffer end = boost::asio::buffer("0\r\n\r\n", 5);
    co_await send_all(socket_, {&end, 1});
  }
  // A body shorter than announced leaves the client waiting for bytes that never come. A 304
  // announces the length of the body it stands for, and has none.
  if (body_allowed() && declared_ >= 0 && sent_ < declared_ && !head_request_) keep_alive_ = false;
  if (head_.capacity() > kKeptHeadStorage) {
    std::string().swap(head_);  // assigning an empty string would keep the storage
    headers_ = Headers();
  }
}

Task<void> ConnectionWriter::send(std::string_view data, bool final) {
  // The head goes out once; head_ and body_ are empty on later calls.
  if (!head_sent_) {
    build_head(final, body_.size() == 0 ? data : buffered());
    head_sent_ = true;
  }
  std::string_view pending = buffered();
  if (!body_allowed() || head_request_) {
    sent_ += std::int64_t(pending.size() + data.size());
    pending = data = {};
  } else if (declared_ >= 0) {
    // Never send more than announced.
    auto room = std::uint64_t(std::max<std::int64_t>(declared_ - sent_, 0));
    if (pending.size() > room) pending = pending.substr(0, room);
    room -= pending.size();
    if (data.size() > room) data = data.substr(0, room);
    sent_ += std::int64_t(pending.size() + data.size());
  }
  const std::size_t size = pending.size() + data.size();
  char line[24];
  std::size_t line_size = 0;
  const bool framed = chunked_ && size > 0;
  if (framed) {
    line_size = std::size_t(std::to_chars(line, line + 20, size, 16).ptr - line);
    line[line_size++] = '\r';
    line[line_size++] = '\n';
  }
  const std::array<boost::asio::const_buffer, 5> buffers{
      boost::asio::buffer(head_), boost::asio::buffer(line, line_size),
      boost::asio::buffer(pending), boost::asio::buffer(data),
      boost::asio::buffer(framed ? "\r\n" : "", framed ? 2 : 0)};
  if (!head_.empty() || size > 0) {
    boost::system::error_code ec;
    std::size_t sent = 0;
    const bool done = batch_.gathering() ? co_await batch_.send(socket_, buffers, sent, ec)
                                         : write_now(socket_, buffers, sent, ec);
    if (!done) ec = co_await write_rest(socket_, buffers, sent);
    if (ec) throw boost::system::system_error(ec);
  }
  head_.clear();
  body_.clear();
  body_.shrink_to_fit();  // the block goes back to the pool
}

ByteStream* ConnectionWriter::hijack() {
  if (status_ != 101 || !head_sent_) return nullptr;
  hijacked_ = true;
  return &raw_;
}

}  // namespace quorvin::net
