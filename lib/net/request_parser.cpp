#include "lib/net/request_parser.hpp"

#include <algorithm>

#include "lib/net/request_target.hpp"

namespace quorvin::net {

RequestParser::RequestParser(Request& request) : MessageParser(Kind::request), request_(request) {}

void RequestParser::on_request_line(std::string_view method, std::string_view target, Error& err) {
  request_.method.assign(method);
  request_.target.assign(target);
  request_.version = version();
  request_.host.clear();
  if (!parse_request_target(target, request_)) err = Error::bad_target;
}

namespace {

// Refused as nginx refuses them: blanks and controls, and the separators that would make the
// value name a path or a list rather than one host.
bool valid_host(std::string_view host) {
  return std::none_of(host.begin(), host.end(), [](char c) {
    return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '/' || c == ',';
  });
}

}  // namespace

void RequestParser::on_field(FieldName known, std::string_view name, std::string_view value,
                             Error& err) {
  if (request_.headers.fields().size() == kFieldLimit) {
    err = Error::header_limit;
    return;
  }
  if (known == FieldName::host) {
    // A second Host would let the target pick another host than the one the gate saw.
    if (host_seen_ || !valid_host(value)) {
      err = Error::bad_field;
      return;
    }
    host_seen_ = true;
    if (request_.host.empty()) request_.host.assign(value);
  }
  coded_ |= known == FieldName::transfer_encoding;
  // One length, said once: the framing takes "5, 5" and repeated equal fields as one length,
  // which a peer that reads only the first field or the first number may not.
  if (known == FieldName::content_length) {
    if (length_seen_ || value.find(',') != std::string_view::npos) {
      err = Error::bad_content_length;
      return;
    }
    length_seen_ = true;
  }
  if (known == FieldName::expect && iequals(value, "100-continue")) expect_continue_ = true;
  request_.headers.add(name, value);
}

void RequestParser::on_header(Error& err) {
  // HTTP/1.1 requires a Host field.
  if (version() >= 11 && !host_seen_) err = Error::bad_field;
  // A Transfer-Encoding whose last coding is not chunked leaves the end of the body unknown:
  // reading on would take the body for the next request. HTTP/1.0 has no transfer codings at
  // all: a peer of that version reads the body some other way.
  if (coded_ && (!chunked() || version() < 11)) {
    err = Error::bad_transfer_encoding;
  }
  request_.upgrade = upgrade();
}

}  // namespace quorvin::net
