// The server against raw bytes on loopback: framing, keep-alive, pipelining, refusals and the
// request fields handed to handlers.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "lib/net/listener.hpp"
#include "tests/net_server/loopback.hpp"

namespace quorvin::net {

namespace {

namespace http = boost::beast::http;

std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Writes the fields the server filled in, one per line. It watches the client as the reverse
// proxy does, so the connection reads ahead while it answers.
Task<void> echo_fields(ResponseWriter& w, Request& r) {
  const auto watch = w.watch_client();
  std::string body = "method=" + r.method + "\ntarget=" + r.target + "\nhost=" + r.host +
                     "\npath=" + r.path + "\nraw_path=" + r.raw_path +
                     "\nraw_query=" + r.raw_query + "\nversion=" + std::to_string(r.version) +
                     "\nupgrade=" + std::to_string(r.upgrade) + "\nremote=" + r.remote_addr + "\n";
  for (const auto& f : r.headers.fields()) body += "h:" + f.name + "=" + f.value + "\n";
  if (r.body != nullptr) {
    std::string received;
    char buffer[1000];
    while (std::size_t n = co_await r.body->read(buffer, sizeof buffer)) received.append(buffer, n);
    body += "body=" + received + "\n";
  }
  w.header().set("Content-Type", "text/plain");
  co_await w.write(body);
}

// Answers by the path: how the writer frames what a handler writes.
Task<void> shapes(ResponseWriter& w, Request& r) {
  if (r.path == "/fields") co_return co_await echo_fields(w, r);
  if (r.path == "/nothing") co_return;
  if (r.path == "/html") co_return co_await w.write("<!DOCTYPE html><p>hi</p>");
  if (r.path == "/big") {
    const std::string piece(10000, 'x');
    for (int i = 0; i < 5; ++i) co_await w.write(piece);
    co_return;
  }
  if (r.path == "/flushed") {
    co_await w.write("part1");
    co_await w.flush();
    co_return co_await w.write("part2");
  }
  if (r.path == "/length") {
    w.header().set("Content-Length", "40000");
    co_return co_await w.write(std::string(40000, 'y'));
  }
  if (r.path == "/error") co_return co_await error(w, "no such thing", 404);
  if (r.path == "/throw") throw std::runtime_error("handler failed");
  co_await reply(w, 201, "created");
}

TestServer& server() {
  static TestServer s(shapes);
  return s;
}

std::string get(std::string_view path, std::string_view extra = "") {
  return exchange(server().port(), "GET " + std::string(path) + " HTTP/1.1\r\nHost: h\r\n" +
                                       std::string(extra) + "\r\n");
}

// The answer's head: the part before the first empty line.
std::string head_of(const std::string& answer) { return answer.substr(0, answer.find("\r\n\r\n")); }

TEST(Writer, FramesBodiesByHowTheHandlerWrote) {
  struct Case {
    std::string path, extra;
    std::vector<std::string> in_head, not_in_head;
    std::string body_end;
  };
  const std::vector<Case> cases = {
      {"/html",
       "",
       {"HTTP/1.1 200 OK", "Content-Length: 24", "Content-Type: text/html; charset=utf-8"},
       {"Transfer-Encoding"},
       "<p>hi</p>"},
      {"/nothing", "", {"HTTP/1.1 200 OK", "Content-Length: 0"}, {"Content-Type"}, ""},
      {"/other", "", {"HTTP/1.1 201 Created", "Content-Length: 7"}, {}, "created"},
      // Past the buffer the body streams in chunks.
      {"/big", "", {"Transfer-Encoding: chunked"}, {"Content-Length"}, "x\r\n0\r\n\r\n"},
      {"/flushed", "", {"Transfer-Encoding: chunked"}, {}, "5\r\npart2\r\n0\r\n\r\n"},
      {"/length", "", {"Content-Length: 40000"}, {"Transfer-Encoding"}, "yyyy"},
      {"/error",
       "",
       {"HTTP/1.1 404 Not Found", "Content-Type: text/plain; charset=utf-8",
        "X-Content-Type-Options: nosniff", "Content-Length: 14"},
       {},
       "no such thing\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string answer = get(c.path, c.extra);
    const std::string head = head_of(answer);
    for (const auto& h : c.in_head) EXPECT_NE(head.find(h), std::string::npos) << head;
    for (const auto& h : c.not_in_head) EXPECT_EQ(head.find(h), std::string::npos) << head;
    EXPECT_TRUE(answer.ends_with(c.body_end))
        << answer.substr(answer.size() > 80 ? answer.size() - 80 : 0);
    EXPECT_EQ(count(answer, "HTTP/1.1"), 1u);
  }
}

TEST(Writer, HeadGetsNoBody) {
  const std::string answer =
      exchange(server().port(),
               "HEAD /html HTTP/1.1\r\nHost: h\r\n\r\nHEAD /big HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_NE(answer.find("Content-Length: 24\r\n"), std::string::npos);
  EXPECT_EQ(answer.find("<p>"), std::string::npos);
  EXPECT_EQ(answer.find("xxx"), std::string::npos);
  EXPECT_EQ(count(answer, "HTTP/1.1 200"), 2u);
}

TEST(Server, AnswersPipelinedRequestsInOrder) {
  std::string requests;
  for (const char* p : {"/html", "/big", "/nothing", "/other", "/fields?n=5"}) {
    requests += "GET " + std::string(p) + " HTTP/1.1\r\nHost: h\r\n\r\n";
  }
  const std::string answer = exchange(server().port(), requests);
  const auto html = answer.find("<p>hi</p>"), big = answer.find("x\r\n0\r\n\r\n"),
             nothing = answer.find("Content-Length: 0"), other = answer.find("created"),
             fields = answer.find("raw_query=n=5");
  ASSERT_NE(fields, std::string::npos) << answer;
  EXPECT_LT(html, big);
  EXPECT_LT(big, nothing);
  EXPECT_LT(nothing, other);
  EXPECT_LT(other, fields);
}

TEST(Server, PipelinedRequestsSpanningManyReads) {
  // More than one read buffer of requests in one go: requests cut at the end of a read are
  // completed by the next one, in order.
  std::string requests;
  for (int i = 0; i < 3000; ++i) {
    requests += "GET /fields?n=" + std::to_string(i) + " HTTP/1.1\r\nHost: h\r\n\r\n";
  }
  const std::string answer = exchange(server().port(), requests);
  std::size_t at = 0;
  for (int i = 0; i < 3000; ++i) {
    at = answer.find("raw_query=n=" + std::to_string(i) + "\n", at);
    ASSERT_NE(at, std::string::npos) << "answer " << i;
  }
}

TEST(Server, KeepAliveFollowsTheProtocolVersion) {
  // HTTP/1.0 closes unless asked to keep the connection; then the second request is answered.
  std::string answer =
      exchange(server().port(), "GET /other HTTP/1.0\r\n\r\nGET /other HTTP/1.0\r\n\r\n");
  EXPECT_EQ(count(answer, "HTTP/1.0 201"), 1u);
  answer =
      exchange(server().port(),
               "GET /other HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /other HTTP/1.0\r\n\r\n");
  EXPECT_EQ(count(answer, "HTTP/1.0 201"), 2u);
  EXPECT_NE(answer.find("Connection: keep-alive"), std::string::npos);
  answer = exchange(server().port(),
                    "GET /other HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\nGET /other "
                    "HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(count(answer, "HTTP/1.1 201"), 1u);
  EXPECT_NE(answer.find("Connection: close"), std::string::npos);
  // A streamed answer to HTTP/1.0 cannot be chunked: it ends with the connection.
  answer = exchange(server().port(), "GET /big HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(answer.find("chunked"), std::string::npos);
  EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), std::string(50000, 'x'));
}

TEST(Server, RefusesMalformedRequestsAndCloses) {
  const std::vector<std::string> bad = {
      "GARBAGE\r\n\r\n",
      "GET /a%zz HTTP/1.1\r\nHost: h\r\n\r\n",
      "GET /p HTTP/1.1\r\n\r\n",  // no Host
      "GET /p HTTP/1.1\r\nHost: h\r\nContent-Length: x\r\n\r\n",
      "GET /p HTTP/1.1\r\nHost: h\r\nBad Header\r\n\r\n",
  };
  for (const auto& request : bad) {
    SCOPED_TRACE(request);
    // A request after the bad one is never answered: the connection is closed.
    const std::string answer =
        exchange(server().port(), request + "GET /other HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n")) << answer;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos);
    EXPECT_EQ(answer.find("201"), std::string::npos);
  }
}

TEST(Server, HeaderBlockLimit) {
  const std::string filler(8000, 'a');
  std::string near, over;
  for (int i = 0; i < 120; ++i) near += "X-Fill-" + std::to_string(i) + ": " + filler + "\r\n";
  for (int i = 0; i < 140; ++i) over += "X-Fill-" + std::to_string(i) + ": " + filler + "\r\n";
  EXPECT_TRUE(get("/other", near).starts_with("HTTP/1.1 201"));  // 960 kB
  const std::string refused = get("/other", over);               // 1.1 MB
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 431 Request Header Fields Too Large\r\n"))
      << refused.substr(0, 100);
}

TestServer& fields_server() {
  static TestServer s(echo_fields);
  return s;
}

TEST(Server, FillsRequestFields) {
  struct Case {
    std::string target, path, raw_path, raw_query, host;
  };
  const std::vector<Case> cases = {
      {"/plain/path?a=1&b=%20", "/plain/path", "", "a=1&b=%20", "h"},
      {"/a%2Fb", "/a/b", "/a%2Fb", "", "h"},
      {"/caf%C3%A9", "/caf\xC3\xA9", "", "", "h"},
      {"/caf%c3%a9", "/caf\xC3\xA9", "/caf%c3%a9", "", "h"},
      {"/a%20b?", "/a b", "", "", "h"},
      {"/it's", "/it's", "/it's", "", "h"},
      {"http://other.example:8080/x%2Fy?q", "/x/y", "/x%2Fy", "q", "other.example:8080"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string answer =
        exchange(fields_server().port(),
                 "GET " + c.target + " HTTP/1.1\r\nHost: h\r\nX-One: 1\r\nx-two: 2\r\n\r\n");
    EXPECT_NE(answer.find("\ntarget=" + c.target + "\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\npath=" + c.path + "\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\nraw_path=" + c.raw_path + "\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\nraw_query=" + c.raw_query + "\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\nhost=" + c.host + "\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("remote=127.0.0.1:"), std::string::npos);
    EXPECT_NE(answer.find("h:Host=h\nh:X-One=1\nh:x-two=2\n"), std::string::npos) << answer;
  }
}

TEST(Server, StreamsRequestBodies) {
  const std::string sized =
      exchange(fields_server().port(),
               "POST /u HTTP/1.1\r\nHost: h\r\nContent-Length: 11\r\n\r\nhello world");
  EXPECT_NE(sized.find("body=hello world\n"), std::string::npos) << sized;
  const std::string chunked =
      exchange(fields_server().port(),
               "POST /u HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
               "5\r\nhello\r\n1;ext=1\r\n \r\n5\r\nworld\r\n0\r\n\r\n"
               "GET /next HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_NE(chunked.find("body=hello world\n"), std::string::npos) << chunked;
  EXPECT_NE(chunked.find("path=/next"), std::string::npos);
  // An unread body is skipped so the next request on the connection is read correctly.
  const std::string skipped = exchange(server().port(),
                                       "POST /other HTTP/1.1\r\nHost: h\r\nContent-Length: "
                                       "5\r\n\r\nabcdeGET /html HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(count(skipped, "HTTP/1.1 "), 2u);
  EXPECT_NE(skipped.find("<p>hi</p>"), std::string::npos);
  // The client is told to go on when it waits for it.
  const std::string continued = exchange(
      fields_server().port(),
      "POST /u HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nok");
  EXPECT_TRUE(continued.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK")) << continued;
}

TEST(Server, HandlerFailureClosesOnlyItsConnection) {
  EXPECT_EQ(get("/throw"), "");
  EXPECT_TRUE(get("/other").starts_with("HTTP/1.1 201"));
}

// Reads one answer with a Content-Length off a kept-alive connection and returns its body.
std::string read_answer(asio::ip::tcp::socket& socket) {
  std::string answer;
  asio::read_until(socket, asio::dynamic_buffer(answer), "\r\n\r\n");
  const auto length = std::stoul(answer.substr(answer.find("Content-Length: ") + 16));
  const auto body_at = answer.find("\r\n\r\n") + 4;
  if (answer.size() < body_at + length) {
    asio::read(socket, asio::dynamic_buffer(answer),
               asio::transfer_exactly(body_at + length - answer.size()));
  }
  return answer.substr(body_at, length);
}

// Between requests a connection reads into a small array or, after a long head, into its
// buffer: heads of either size, one after another or two at once, arrive whole.
TEST(Server, ShortAndLongHeadsInTurnOnOneConnection) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), fields_server().port()});
  const auto head = [](std::size_t size) {
    return "GET /f HTTP/1.1\r\nHost: h\r\nX-Long: " + std::string(size, 'v') + "\r\n\r\n";
  };
  boost::beast::flat_buffer in;  // an answer read beyond keeps the start of the next
  const auto answered = [&socket, &in](std::size_t size) {
    http::response<http::string_body> answer;
    http::read(socket, in, answer);
    return answer.body().find("h:X-Long=" + std::string(size, 'v') + "\n") != std::string::npos;
  };
  for (const std::size_t size : {10, 5000, 5000, 10, 300, 300, 20000, 300, 10}) {
    asio::write(socket, asio::buffer(head(size)));
    EXPECT_TRUE(answered(size)) << size;
  }
  for (const auto& [first, second] : {std::pair{300, 300}, {300, 10}, {10, 300}, {5000, 5000}}) {
    asio::write(socket, asio::buffer(head(first) + head(second)));
    EXPECT_TRUE(answered(first)) << first << " then " << second;
    EXPECT_TRUE(answered(second)) << first << " then " << second;
  }
}

// The kernel may hash every connection to one thread's acceptor; the server still spreads them
// evenly, and a connection handed to another thread keeps working.
TEST(Server, SpreadsConnectionsEvenlyOverItsThreads) {
  TestServer threads([](ResponseWriter& w, Request&) -> Task<void> {
    std::ostringstream id;
    id << std::this_thread::get_id();
    co_await w.write(id.str());
  });
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> sockets;
  std::map<std::string, int> served;
  const auto ask = [](asio::ip::tcp::socket& socket) {
    asio::write(socket, asio::buffer(std::string_view("GET / HTTP/1.1\r\nHost: h\r\n\r\n")));
    return read_answer(socket);
  };
  for (int i = 0; i < 6; ++i) {
    sockets.emplace_back(io).connect({asio::ip::make_address("127.0.0.1"), threads.port()});
    ++served[ask(sockets.back())];
  }
  ASSERT_EQ(served.size(), 2u);
  for (const auto& [thread, connections] : served) EXPECT_EQ(connections, 3) << thread;
  for (auto& socket : sockets) EXPECT_TRUE(served.contains(ask(socket)));  // still served
}

// New clients that queued up while the server was busy are taken in together: taken one per trip
// through the event loop, each would wait behind a whole round of the busy connections.
TEST(Server, TakesInEveryQueuedConnectionAtOnce) {
  auto opened = Listener::Open("127.0.0.1:0", 1);
  ASSERT_TRUE(opened) << opened.error().message();
  Listener& listener = **opened;
  int rounds = 0;  // trips through the loop by the busy connection; one thread runs both
  const Handler handler = [&rounds](ResponseWriter& w, Request& r) -> Task<void> {
    if (r.path == "/busy") {
      const auto executor = co_await asio::this_coro::executor;
      for (int i = 0; i < 1000; ++i, ++rounds) co_await asio::post(executor, use_task);
    }
    co_await w.write(std::to_string(rounds));
  };
  // The busy client first, then the burst: all in the listen queue, requests sent, before the
  // server runs.
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> sockets;
  for (int i = 0; i < 11; ++i) {
    auto& socket = sockets.emplace_back(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), listener.port()});
    const std::string path = i == 0 ? "/busy" : "/";
    asio::write(socket, asio::buffer("GET " + path + " HTTP/1.1\r\nHost: h\r\n\r\n"));
  }
  std::thread serving([&] { listener.Serve(handler); });
  std::vector<int> seen;
  for (std::size_t i = 1; i < sockets.size(); ++i) {
    seen.push_back(std::stoi(read_answer(sockets[i])));
  }
  listener.stop();
  serving.join();
  const auto [low, high] = std::minmax_element(seen.begin(), seen.end());
  EXPECT_LE(*high - *low, 1) << "the burst was served over " << *high - *low << " rounds";
}

TEST(Server, ListenErrorsAreWordedLikeThePlatform) {
  auto taken = Listener::Open("127.0.0.1:0", 1);
  ASSERT_TRUE(taken.ok());
  const std::string address = "127.0.0.1:" + std::to_string((*taken)->port());
  EXPECT_EQ(Serve(address, shapes).message(),
            "listen tcp " + address + ": bind: address already in use");
  EXPECT_EQ(Serve("127.0.0.1", shapes).message(),
            "listen tcp 127.0.0.1: address 127.0.0.1: missing port in address");
}

TEST(Server, EmptyHostListensOnEveryInterface) {
  auto any = Listener::Open(":0", 1);
  ASSERT_TRUE(any.ok());
  std::thread t([&] { (*any)->Serve(shapes); });
  for (const char* ip : {"127.0.0.1", "::1"}) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({asio::ip::make_address(ip), (*any)->port()}, ec);
    EXPECT_FALSE(ec) << ip << ": " << ec.message();
  }
  (*any)->stop();
  t.join();
}

}  // namespace
}  // namespace quorvin::net
