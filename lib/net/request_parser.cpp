#include "lib/net/request_parser.hpp"

#include <algorithm>
#include <cstring>

#include "lib/net/request_target.hpp"

namespace quorvin::net {

namespace http = boost::beast::http;

RequestParser::RequestParser(Request& request) : request_(request) {
  header_limit(kHeaderLimit);
  body_limit(boost::none);
  // One step per put(): the body is handed out only as fast as the caller asks for it.
  eager(false);
}

void RequestParser::on_request_impl(http::verb, boost::beast::string_view method,
                                    boost::beast::string_view target, int version,
                                    boost::beast::error_code& ec) {
  request_.method.assign(method);
  request_.target.assign(target);
  request_.version = unsigned(version);
  request_.host.clear();
  if (!parse_request_target(target, request_)) ec = http::error::bad_target;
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

void RequestParser::on_field_impl(http::field field, boost::beast::string_view name,
                                  boost::beast::string_view value, boost::beast::error_code& ec) {
  if (request_.headers.fields().size() == kFieldLimit) {
    ec = http::error::header_limit;
    return;
  }
  if (field == http::field::host) {
    // A second Host would let the target pick another host than the one the gate saw.
    if (request_.headers.has("Host") || !valid_host(value)) {
      ec = http::error::bad_field;
      return;
    }
    if (request_.host.empty()) request_.host.assign(value);
  }
  // One length, said once: the parser below takes "5, 5" and repeated equal fields as one
  // length, which a peer that reads only the first field or the first number may not.
  if (field == http::field::content_length) {
    if (length_seen_ || value.find(',') != boost::beast::string_view::npos) {
      ec = http::error::bad_content_length;
      return;
    }
    length_seen_ = true;
  }
  if (field == http::field::expect && iequals(value, "100-continue")) expect_continue_ = true;
  request_.headers.add(name, value);
}

void RequestParser::on_header_impl(boost::beast::error_code& ec) {
  // HTTP/1.1 requires a Host field.
  if (request_.version >= 11 && !request_.headers.has("Host")) ec = http::error::bad_field;
  // A Transfer-Encoding whose last coding is not chunked leaves the end of the body unknown:
  // reading on would take the body for the next request. HTTP/1.0 has no transfer codings at
  // all: a peer of that version reads the body some other way.
  if (request_.headers.has("Transfer-Encoding") && (!chunked() || request_.version < 11)) {
    ec = http::error::bad_transfer_encoding;
  }
  request_.upgrade = upgrade();
}

std::size_t RequestParser::on_body_impl(boost::beast::string_view body, boost::beast::error_code&) {
  const std::size_t n = std::min(body.size(), dest_size_ - delivered_);
  std::memcpy(dest_ + delivered_, body.data(), n);
  delivered_ += n;
  return n;
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                              boost::beast::error_code& ec) {
  return on_body_impl(body, ec);
}

}  // namespace quorvin::net
