#pragma once
// Testing aid: run a Handler on a Request in memory and look at what it answered.
//
//   net::Request r = net::make_request("GET", "/static/app.css?v=1");
//   net::ResponseRecorder w = net::record(handler, r);
//   EXPECT_EQ(w.status(), 200);
//   EXPECT_EQ(w.sent_headers().get("Content-Type"), "text/css; charset=utf-8");
//   EXPECT_EQ(w.body(), "...");
#include <string>
#include <string_view>

#include "lib/net/http.hpp"

namespace quorvin::net {

// A ResponseWriter that keeps the answer. It behaves like the connection's writer: the status
// defaults to 200 and only the first write_header counts; the head "goes out" at the first
// write or flush, which detects the content type from the first non-empty data when none was
// set (unless the status allows no body) and takes a snapshot of the headers.
class ResponseRecorder : public ResponseWriter {
 public:
  Headers& header() override { return headers_; }
  void write_header(int status) override;
  Task<void> write(std::string_view data) override;
  Task<void> flush() override;
  bool wrote_header() const override { return sent_; }

  // The status as the client would see it.
  int status() const { return status_ == 0 ? 200 : status_; }
  // The headers as they went out with the head, or the live headers when nothing was written
  // (the server sends those once the handler returns).
  const Headers& sent_headers() const { return sent_ ? snapshot_ : headers_; }
  const std::string& body() const { return body_; }
  bool flushed() const { return flushed_; }

 private:
  void send_head(std::string_view first_data);

  int status_ = 0;
  bool sent_ = false;
  bool flushed_ = false;
  Headers headers_;
  Headers snapshot_;
  std::string body_;
};

// Runs `h` on `r` to completion on a private io_context; rethrows what the handler throws.
void serve(const Handler& h, ResponseWriter& w, Request& r);
// Runs `h` on `r` with a fresh recorder and returns it.
ResponseRecorder record(const Handler& h, Request& r);

// A request as the server reads it from a request line: `target` is split into the decoded
// path, raw_path and raw_query ("/a%2Fb?x=1"). Throws std::invalid_argument when the target
// does not start with "/" or holds a malformed escape.
Request make_request(std::string method, std::string target);

}  // namespace quorvin::net
