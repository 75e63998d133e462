// The gate's HTTP/1 parser against Beast's, as a second reading of the same bytes: a message
// head one accepts the other must accept with the same start line, fields and framing, and the
// body must come out the same from both. The first byte picks a request or a response.
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/check.hpp"
#include "lib/net/http_grammar.hpp"
#include "lib/net/message_parser.hpp"

using namespace quorvin;
namespace http = boost::beast::http;
using boost::beast::error_code;

namespace {

struct Reading {
  std::string start;  // method and target, or the status
  unsigned version = 0;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;
};

class Ours : public net::MessageParser {
 public:
  explicit Ours(bool request) : MessageParser(request ? Kind::request : Kind::response) {}
  Reading reading;
  std::string start_line() const {
    return reading.start.empty() ? std::to_string(status()) : reading.start;
  }
  unsigned head_version() const { return version(); }

 private:
  void on_request_line(std::string_view method, std::string_view target, Error&) override {
    reading.start = std::string(method) + " " + std::string(target);
  }
  void on_field(net::FieldName, std::string_view name, std::string_view value, Error&) override {
    reading.fields.emplace_back(name, value);
  }
};

template <bool isRequest>
class Theirs : public http::basic_parser<isRequest> {
 public:
  Theirs() {
    this->header_limit(net::MessageParser::kHeaderLimit);
    this->body_limit(boost::none);
    this->eager(false);
  }
  Reading reading;

 private:
  void on_request_impl(http::verb, boost::beast::string_view method,
                       boost::beast::string_view target, int version, error_code&) override {
    reading.start = std::string(method) + " " + std::string(target);
    reading.version = unsigned(version);
  }
  void on_response_impl(int status, boost::beast::string_view, int version, error_code&) override {
    reading.start = std::to_string(status);
    reading.version = unsigned(version);
  }
  void on_field_impl(http::field, boost::beast::string_view name, boost::beast::string_view value,
                     error_code&) override {
    // Beast hands trailer fields here too; only the head's are compared.
    if (!this->is_header_done()) reading.fields.emplace_back(name, value);
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(boost::beast::string_view body, error_code&) override {
    reading.body.append(body);
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                 error_code& ec) override {
    return on_body_impl(body, ec);
  }
  void on_finish_impl(error_code&) override {}
};

// Beast reads a list of codings up to its first byte that cannot be in one; the gate reads the
// whole element, so that "chunked" with more after it is not chunked. Framing is compared only
// for lists of plain codings.
bool plain_codings(const Reading& reading) {
  for (const auto& [name, value] : reading.fields) {
    if (!boost::beast::iequals(name, "Transfer-Encoding")) continue;
    // Elements of tokens between commas, blanks only around them.
    bool in_element = false;
    bool after_element = false;
    for (const char c : value) {
      if (c == ',') {
        in_element = after_element = false;
      } else if (c == ' ' || c == '\t') {
        after_element = after_element || in_element;
      } else if (!net::is_token_char(c) || after_element) {
        return false;
      } else {
        in_element = true;
      }
    }
  }
  return true;
}

// Puts all of `input` through `parser`, one step after another; returns whether the message
// ended (the input's end counting as the connection's), and leaves the error in `ec`.
template <class Parser, class Deliver>
bool run(Parser& parser, std::string_view input, error_code& ec, Deliver deliver) {
  for (;;) {
    deliver();
    std::size_t used = 0;
    if (!input.empty()) {
      used = parser.put(boost::asio::buffer(input.data(), input.size()), ec);
      input.remove_prefix(used);
    }
    if (ec && ec != http::error::need_more) return false;
    if (parser.is_done()) return true;
    if (input.empty() || (ec == http::error::need_more && used == 0)) {
      if (!parser.got_some()) return false;
      parser.put_eof(ec);
      return !ec && parser.is_done();
    }
  }
}

template <bool isRequest>
void compare(std::string_view input) {
  Ours ours(isRequest);
  Theirs<isRequest> theirs;
  std::string body;
  char room[64];
  error_code ours_ec;
  error_code theirs_ec;
  const bool ours_done = run(ours, input, ours_ec, [&] {
    body.append(room, ours.delivered());
    ours.set_body_destination(room, sizeof room);
  });
  body.append(room, ours.delivered());
  const bool theirs_done = run(theirs, input, theirs_ec, [] {});
  // A refusal from either side ends the comparison at the head: the two may refuse different
  // things in a body (the gate does not read trailers as fields).
  FUZZ_CHECK(ours.is_header_done() == theirs.is_header_done() || ours_ec || theirs_ec);
  if (!ours.is_header_done() || !theirs.is_header_done()) return;
  FUZZ_CHECK(ours.start_line() == theirs.reading.start);
  FUZZ_CHECK(ours.head_version() == theirs.reading.version);
  FUZZ_CHECK(ours.reading.fields == theirs.reading.fields);
  FUZZ_CHECK(ours.upgrade() == theirs.upgrade());
  if (!plain_codings(ours.reading)) return;
  FUZZ_CHECK(ours.chunked() == theirs.chunked());
  if (ours_done && theirs_done) {
    FUZZ_CHECK(ours.keep_alive() == theirs.keep_alive());
    FUZZ_CHECK(body == theirs.reading.body);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    compare<true>(input);
  } else {
    compare<false>(input);
  }
  return 0;
}
