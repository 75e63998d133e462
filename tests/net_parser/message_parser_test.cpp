// HTTP/1 messages parsed without sockets: heads in every split, refusals with their reasons,
// and where each kind of body ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/net/request_parser.hpp"
#include "lib/net/response_parser.hpp"

namespace quorvin::net {

namespace {

namespace http = boost::beast::http;

// Filled by drive. After a refusal during parsing, ec and the body so far are set, while done and
// left keep their defaults.
struct Outcome {
  boost::system::error_code ec;  // the first refusal, if any
  bool done = false;
  std::string body;
  std::size_t left = 0;  // input the message did not use
};

// Drives `parser` as a connection does: the input arrives `piece` bytes at a time, each step
// runs over what has come and not been used, and body bytes go to a small buffer.
Outcome drive(MessageParser& parser, std::string_view input, std::size_t piece) {
  Outcome out;
  std::string buffered;
  std::size_t fed = 0;
  for (;;) {
    // Seven bytes are fewer than the eleven of "hello world", so that body has to come out over
    // several steps even when the input arrives whole.
    char body[7];
    // The destination is set again before each step, so the bytes delivered by that step start at
    // the front of the buffer.
    parser.set_body_destination(body, sizeof body);
    // Starting from need_more lets an empty buffer fall through to feeding without a call to the
    // parser.
    boost::system::error_code ec = http::error::need_more;
    if (!buffered.empty()) {
      // The parser reports how much it used, and just that is removed; the rest is offered again
      // with the next piece, as the parser does not keep it.
      buffered.erase(0, parser.put(boost::asio::buffer(buffered), ec));
      out.body.append(body, parser.delivered());
    }
    if (ec && ec != http::error::need_more) {
      out.ec = ec;
      return out;
    }
    // Checked before more is fed, so bytes after the message stay unused and can be counted.
    if (parser.is_done()) break;
    // Without an error the step made progress and may have stopped early, for instance on a full
    // body buffer, so what is left runs again before new input is added.
    if (!ec) continue;
    if (fed == input.size()) {
      // The input is used up while the parser wants more. A body that runs to the end of the
      // connection finishes here; a message cut short gets its error here.
      parser.put_eof(out.ec);
      break;
    }
    const std::size_t n = std::min(piece, input.size() - fed);
    buffered.append(input.substr(fed, n));
    fed += n;
  }
  out.done = parser.is_done();
  // Unused input is what was fed but not consumed plus what was never fed. For "hello worldGET"
  // that is 3 either way: all in the buffer when fed whole, all unfed when fed byte by byte.
  out.left = buffered.size() + input.size() - fed;
  return out;
}

// Joins the fields in stored order with names as spelled, so one comparison covers order, case and
// trimming.
std::string fields_of(const Headers& headers) {
  std::string out;
  for (const auto& f : headers.fields()) out += f.name + "=" + f.value + "|";
  return out;
}

TEST(RequestParsing, HeadsComeOutTheSameInEverySplit) {
  struct Case {
    std::string input;
    std::string method, target, fields, body;
    unsigned version;
    bool keep_alive;
  };
  // Version 11 stands for HTTP/1.1, which keeps the connection unless "close" is listed; 10 stands
  // for HTTP/1.0, which keeps it only on request. Blanks around a value are trimmed but a tab
  // inside stays, and bytes above 7F are allowed in values. Chunk extensions are checked and then
  // dropped, even with a quoted semicolon.
  const std::vector<Case> cases = {
      {"GET /a?b=1 HTTP/1.1\r\nHost: x\r\nUser-Agent:  Mozilla/5.0\t(X11)\t \r\n\r\n", "GET",
       "/a?b=1", "Host=x|User-Agent=Mozilla/5.0\t(X11)|", "", 11, true},
      {"GET / HTTP/1.0\r\nX-A: \xc3\xa9t\xc3\xa9\r\nX-Empty:\r\n\r\n", "GET", "/",
       "X-A=\xc3\xa9t\xc3\xa9|X-Empty=|", "", 10, false},
      {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", "GET", "/", "Connection=Keep-Alive|", "",
       10, true},
      {"OPTIONS /o HTTP/1.1\r\nHost: x\r\nConnection: foo, close\r\n\r\n", "OPTIONS", "/o",
       "Host=x|Connection=foo, close|", "", 11, false},
      // A folded line continues the value before it, joined with one space.
      {"GET / HTTP/1.1\r\nHost: x\r\nX-F: a\r\n  b\r\n\tc \r\nX-G: d\r\n\r\n", "GET", "/",
       "Host=x|X-F=a b c|X-G=d|", "", 11, true},
      {"POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\nhello worldGET", "POST", "/p",
       "Host=x|Content-Length=11|", "hello world", 11, true},
      {"POST /p HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
       "5;name=\"v;\\\"x\";flag\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: 1\r\n\r\n",
       "POST", "/p", "Host=x|Transfer-Encoding=gzip, chunked|", "hello world", 11, true},
  };
  for (const Case& c : cases) {
    // One byte at a time cuts through each line ending and chunk header, so the parser must be
    // able to stop and resume anywhere.
    for (const std::size_t piece :
         {c.input.size(), std::size_t(1), std::size_t(2), std::size_t(5)}) {
      SCOPED_TRACE(c.input + " in pieces of " + std::to_string(piece));
      Request request;
      // The parser fills the request as it goes, so the request has to outlive it.
      RequestParser parser(request);
      const Outcome out = drive(parser, c.input, piece);
      EXPECT_EQ(out.ec, boost::system::error_code());
      EXPECT_TRUE(out.done);
      EXPECT_EQ(request.method, c.method);
      EXPECT_EQ(request.target, c.target);
      EXPECT_EQ(request.version, c.version);
      // Trailer fields are not added to the head's.
      EXPECT_EQ(fields_of(request.headers), c.fields);
      EXPECT_EQ(out.body, c.body);
      EXPECT_EQ(parser.keep_alive(), c.keep_alive);
      EXPECT_EQ(out.left, c.input.ends_with("GET") ? 3U : 0U);
    }
  }
}

TEST(RequestParsing, RefusalsSayWhy) {
  // When length and transfer coding clash, the field that comes second is blamed, so swapping them
  // changes the error. 18446744073709551616 is 2 to the 64th, one more than 64 bits hold, and so
  // is the 17-digit hexadecimal chunk size. A 1.1 request without Host fails as bad_field. In
  // "1\r\nab" the chunk ends after "a", where a line ending must follow. Trailer fields obey the
  // same name rules as the head.
  const std::vector<std::pair<std::string, http::error>> cases = {
      {"G(T / HTTP/1.1\r\nHost: x\r\n\r\n", http::error::bad_method},
      {" GET / HTTP/1.1\r\nHost: x\r\n\r\n", http::error::bad_method},
      {"GET /a\x7f HTTP/1.1\r\nHost: x\r\n\r\n", http::error::bad_target},
      {"GET  / HTTP/1.1\r\nHost: x\r\n\r\n", http::error::bad_target},
      {"GET / HTTP/2.0\r\nHost: x\r\n\r\n", http::error::bad_version},
      {"GET / HTTP/1.1 \r\nHost: x\r\n\r\n", http::error::bad_version},
      {"GET / HTTP/1.1\nHost: x\r\n\r\n", http::error::bad_version},
      {"GET / HTTP/1.1\r\nHost : x\r\n\r\n", http::error::bad_field},
      {"GET / HTTP/1.1\r\n: x\r\nHost: x\r\n\r\n", http::error::bad_field},
      {"GET / HTTP/1.1\r\nHost: x\nX: y\r\n\r\n", http::error::bad_value},
      {"GET / HTTP/1.1\r\nHost: x\x01y\r\n\r\n", http::error::bad_value},
      {"GET / HTTP/1.1\r\nHost: x\ry\r\n\r\n", http::error::bad_line_ending},
      {"GET / HTTP/1.1\r\nHost: x\r\n\rx\r\n\r\n", http::error::bad_line_ending},
      {"GET / HTTP/1.1\r\nConnection: close;x\r\nHost: x\r\n\r\n", http::error::bad_value},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n",
       http::error::bad_transfer_encoding},
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 1\r\n\r\n",
       http::error::bad_content_length},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       http::error::multiple_content_length},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5,\r\n\r\n", http::error::bad_content_length},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: +5\r\n\r\n", http::error::bad_content_length},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 18446744073709551616\r\n\r\n",
       http::error::bad_content_length},
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, chunked\r\n\r\n",
       http::error::bad_transfer_encoding},
      {"GET / HTTP/1.1\r\nX: y\r\n\r\n", http::error::bad_field},
      // Chunked bodies.
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nz\r\n",
       http::error::bad_chunk},
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n",
       http::error::bad_chunk},
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n0\r\n\r\n",
       http::error::bad_chunk},
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1 \r\na\r\n0\r\n\r\n",
       http::error::bad_chunk_extension},
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1;a=\"b\r\na\r\n0\r\n\r\n",
       http::error::bad_chunk_extension},
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1;a=\r\na\r\n0\r\n\r\n",
       http::error::bad_chunk_extension},
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\rx\na\r\n0\r\n\r\n",
       http::error::bad_line_ending},
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX : 1\r\n\r\n",
       http::error::bad_field},
  };
  for (const auto& [input, why] : cases) {
    // The reason must not depend on how the bytes arrive, so small pieces have to give the same
    // error as the whole.
    for (const std::size_t piece : {input.size(), std::size_t(3)}) {
      SCOPED_TRACE(input + " in pieces of " + std::to_string(piece));
      Request request;
      RequestParser parser(request);
      EXPECT_EQ(drive(parser, input, piece).ec, make_error_code(why));
    }
  }
}

// A client that speaks something else is refused on its first bytes, not when its head would
// have ended.
TEST(RequestParsing, BrokenStartRefusedBeforeTheHeadEnds) {
  // The explicit length of 11 keeps the bytes after the first zero, where a plain C string would
  // end.
  for (const std::string& input : {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11),
                                   std::string("GET / HTTP/1.1\nHost: x\n")}) {
    Request request;
    RequestParser parser(request);
    boost::system::error_code ec;
    EXPECT_EQ(parser.put(boost::asio::buffer(input), ec), 0U);
    // need_more would leave the connection waiting for a blank line that may never come, so it
    // does not count as a refusal.
    EXPECT_TRUE(ec && ec != http::error::need_more) << ec.message();
  }
}

TEST(RequestParsing, HeadLimits) {
  // A head that has not ended within its limit, in one piece or in many.
  const std::string endless = "GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(2 << 20, 'a');
  // The long value is 2 MiB without a line ending, so the limit has to act on an unfinished line,
  // whether it is seen at once or piece by piece.
  for (const std::size_t piece : {endless.size(), std::size_t(65536)}) {
    Request request;
    RequestParser parser(request);
    EXPECT_EQ(drive(parser, endless, piece).ec, make_error_code(http::error::header_limit));
  }
  // A value folded past what one field may hold.
  std::string folded = "GET / HTTP/1.1\r\nHost: x\r\nX-F: a";
  // Each fold adds a space and a "b", so the joined value grows to 6001 bytes. The head is
  // properly ended, so the refusal comes from size and not from missing input.
  for (int i = 0; i < 3000; ++i) folded += "\r\n b";
  folded += "\r\n\r\n";
  Request request;
  RequestParser parser(request);
  EXPECT_EQ(drive(parser, folded, folded.size()).ec, make_error_code(http::error::header_limit));
}

// Here head_request says that the response answers a HEAD request, which the response alone cannot
// show.
struct ResponseCase {
  std::string input;
  bool head_request;
  std::string body;
  bool keep_alive;
  std::size_t left;
};

TEST(ResponseParsing, WhereTheBodyEnds) {
  // A repeated but equal length such as "5, 5" counts as one. A transfer coding that does not end
  // in chunked gives no end, so the body runs on until the connection closes. The 100 response
  // ends with its head, leaving the 17 bytes of the next status line unused.
  const std::vector<ResponseCase> cases = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloHTTP", false, "hello", true, 4},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\nhello", false, "hello", true, 0},
      {"HTTP/1.1 200 \r\nContent-Length: 0\r\n\r\n", false, "", true, 0},
      // No length: the body runs to the end of the connection, which cannot be kept.
      {"HTTP/1.1 200 OK\r\n\r\nall of it", false, "all of it", false, 0},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nall of it", false, "all of it", false, 0},
      {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhi", false, "hi", false, 0},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
       "3\r\nabc\r\n0\r\nX-T: 1\r\n\r\n",
       false, "abc", false, 0},
      // No body whatever the head says.
      {"HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", false, "", true, 0},
      {"HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n", false, "", true, 0},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n", false, "", true, 17},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", true, "", true, 0},
  };
  for (const ResponseCase& c : cases) {
    for (const std::size_t piece : {c.input.size(), std::size_t(1)}) {
      SCOPED_TRACE(c.input + " in pieces of " + std::to_string(piece));
      Headers headers;
      ResponseParser parser(headers);
      // Must be set before parsing: the answer to a HEAD may announce 5 bytes that never come, and
      // without this the parser would wait for them and report a cut message.
      parser.skip(c.head_request);
      const Outcome out = drive(parser, c.input, piece);
      EXPECT_EQ(out.ec, boost::system::error_code());
      EXPECT_TRUE(out.done);
      EXPECT_EQ(out.body, c.body);
      EXPECT_EQ(parser.keep_alive(), c.keep_alive);
      EXPECT_EQ(out.left, c.left);
      // Trailer fields are read past but must not appear among the head's.
      EXPECT_EQ(fields_of(headers).find("X-T"), std::string::npos);
    }
  }
}

TEST(ResponseParsing, RefusalsAndCutsSayWhy) {
  // The space after the status is required even when the reason is empty, so "200\r\n" fails while
  // "200 \r\n" passes in the test above. The protocol name is matched with its case.
  const std::vector<std::pair<std::string, http::error>> cases = {
      {"HTTP/1.1 200\r\n\r\n", http::error::bad_status},
      {"HTTP/1.1 2x0 OK\r\n\r\n", http::error::bad_status},
      {"HTTP/1.1  200 OK\r\n\r\n", http::error::bad_status},
      {"HTTP/1.1 200 O\x01K\r\n\r\n", http::error::bad_reason},
      {"HTTP/3.0 200 OK\r\n\r\n", http::error::bad_version},
      {"http/1.1 200 OK\r\n\r\n", http::error::bad_version},
      {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       http::error::multiple_content_length},
      // Cut short: the connection ended inside the head or before the length was reached.
      {"HTTP/1.1 200 OK\r\nContent-Len", http::error::partial_message},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", http::error::partial_message},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
       http::error::partial_message},
  };
  for (const auto& [input, why] : cases) {
    SCOPED_TRACE(input);
    Headers headers;
    ResponseParser parser(headers);
    // The whole input goes in at once, so the three cut messages get their error when drive
    // signals the end of the connection.
    EXPECT_EQ(drive(parser, input, input.size()).ec, make_error_code(why));
  }
}

// A caller that only looks at the body gets it as views into its own input, used as counted.
TEST(ResponseParsing, BodyAsViews) {
  const std::string input =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n1;x=y\r\n!\r\n0\r\n\r\n";
  Headers headers;
  ResponseParser parser(headers);
  std::string_view rest = input;
  std::string body;
  while (!parser.is_done()) {
    // A null destination of size zero asks for views instead of copies, and is set again before
    // each step.
    parser.set_body_destination(nullptr, 0);
    boost::system::error_code ec;
    const std::size_t used = parser.put(boost::asio::buffer(rest.data(), rest.size()), ec);
    ASSERT_FALSE(ec) << ec.message();
    // A step that used nothing would repeat forever, so it ends the test instead.
    ASSERT_GT(used, 0U);
    if (!parser.body_view().empty()) {
      // A step that yields body starts with it: chunk headers are used up in steps of their own,
      // so the view begins exactly where the offered input does.
      EXPECT_EQ(parser.body_view().data(), rest.data());
      body += parser.body_view();
    }
    rest.remove_prefix(used);
  }
  // The chunks of 5 bytes and 1 byte join without any framing or extension text between them.
  EXPECT_EQ(body, "hello!");
  EXPECT_EQ(parser.status(), 200);
  EXPECT_TRUE(rest.empty());
}

}  // namespace

}  // namespace quorvin::net
