#pragma once
// An HTTP/1 response parser that collects the status and header fields and hands body bytes
// straight into the caller's buffer. The fields go into headers the caller keeps, so that one
// connection's responses reuse their storage.
#include <boost/beast/http/basic_parser.hpp>

#include "lib/net/http.hpp"

namespace quorvin::net {

class ResponseParser : public boost::beast::http::basic_parser<false> {
 public:
  explicit ResponseParser(Headers& headers) : headers_(headers) {
    headers_.clear();
    header_limit(1 << 20);
    body_limit(boost::none);
    eager(false);
  }

  int status() const { return status_; }
  Headers& headers() { return headers_; }
  // Where the next body bytes go. Without a destination the body is only looked at: the next
  // put() leaves its piece in body_view() and counts it as consumed.
  void set_body_destination(char* data, std::size_t size) {
    dest_ = data;
    dest_size_ = size;
    delivered_ = 0;
    body_view_ = {};
  }
  std::size_t delivered() const { return delivered_; }
  std::string_view body_view() const { return body_view_; }

 private:
  void on_request_impl(boost::beast::http::verb, boost::beast::string_view,
                       boost::beast::string_view, int, boost::beast::error_code&) override {}
  void on_response_impl(int code, boost::beast::string_view, int,
                        boost::beast::error_code&) override {
    status_ = code;
  }
  void on_field_impl(boost::beast::http::field, boost::beast::string_view name,
                     boost::beast::string_view value, boost::beast::error_code&) override {
    headers_.add(name, value);
  }
  void on_header_impl(boost::beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&,
                         boost::beast::error_code&) override {}
  std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code&) override;
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view,
                            boost::beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                 boost::beast::error_code& ec) override {
    return on_body_impl(body, ec);
  }
  void on_finish_impl(boost::beast::error_code&) override {}

  int status_ = 0;
  Headers& headers_;
  char* dest_ = nullptr;
  std::size_t dest_size_ = 0;
  std::size_t delivered_ = 0;
  std::string_view body_view_;
};

}  // namespace quorvin::net
