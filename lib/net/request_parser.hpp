#pragma once
// An HTTP/1 request parser that fills a reused `Request` in place and hands body bytes straight
// into the caller's buffer, so a request costs no allocation beyond what its fields need.
#include <boost/beast/http/basic_parser.hpp>

#include "lib/net/http.hpp"

namespace quorvin::net {

class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  // Header block limit: past it the request is refused with 431.
  static constexpr std::size_t kHeaderLimit = 1 << 20;
  // Field count limit, refused the same way: each field costs far more to keep than its bytes.
  static constexpr std::size_t kFieldLimit = 1000;

  explicit RequestParser(Request& request);

  // Where the next body bytes go; `delivered()` counts what has been copied there.
  void set_body_destination(char* data, std::size_t size) {
    dest_ = data;
    dest_size_ = size;
    delivered_ = 0;
  }
  std::size_t delivered() const { return delivered_; }
  bool expects_continue() const { return expect_continue_; }

 private:
  void on_request_impl(boost::beast::http::verb, boost::beast::string_view method,
                       boost::beast::string_view target, int version,
                       boost::beast::error_code& ec) override;
  void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code&) override {}
  void on_field_impl(boost::beast::http::field, boost::beast::string_view name,
                     boost::beast::string_view value, boost::beast::error_code& ec) override;
  void on_header_impl(boost::beast::error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>&,
                         boost::beast::error_code&) override {}
  std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code&) override;
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view,
                            boost::beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                 boost::beast::error_code&) override;
  void on_finish_impl(boost::beast::error_code&) override {}

  Request& request_;
  char* dest_ = nullptr;
  std::size_t dest_size_ = 0;
  std::size_t delivered_ = 0;
  bool expect_continue_ = false;
  bool length_seen_ = false;
};

}  // namespace quorvin::net
