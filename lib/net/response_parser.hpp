#pragma once
// The response side of HTTP/1: the status and header fields go into headers the caller keeps,
// so that one connection's responses reuse their storage.
#include "lib/net/http.hpp"
#include "lib/net/message_parser.hpp"

namespace quorvin::net {

class ResponseParser : public MessageParser {
 public:
  explicit ResponseParser(Headers& headers) : MessageParser(Kind::response), headers_(headers) {
    headers_.clear();
  }

  using MessageParser::status;
  Headers& headers() { return headers_; }

 private:
  void on_field(FieldName, std::string_view name, std::string_view value, Error&) override {
    headers_.add(name, value);
  }

  Headers& headers_;
};

}  // namespace quorvin::net
