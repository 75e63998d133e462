#pragma once
// The request side of HTTP/1: fills a reused `Request` in place, and refuses what would let a
// peer read the request differently (two hosts, two lengths, a body whose end is unknown).
#include "lib/net/http.hpp"
#include "lib/net/message_parser.hpp"

namespace quorvin::net {

class RequestParser : public MessageParser {
 public:
  // Field count limit, refused like a head past its limit: each field costs far more to keep
  // than its bytes.
  static constexpr std::size_t kFieldLimit = 1000;

  explicit RequestParser(Request& request);

  bool expects_continue() const { return expect_continue_; }

 private:
  void on_request_line(std::string_view method, std::string_view target, Error& err) override;
  void on_field(FieldName known, std::string_view name, std::string_view value,
                Error& err) override;
  void on_header(Error& err) override;

  Request& request_;
  bool expect_continue_ = false;
  bool host_seen_ = false;
  bool length_seen_ = false;
  bool coded_ = false;  // a Transfer-Encoding came
};

}  // namespace quorvin::net
