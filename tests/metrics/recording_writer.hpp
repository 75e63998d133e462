/*
 * Lets a test call a handler without a socket: Run drives the coroutine to its end on a private
 * io_context, and the writer keeps headers, status and body in memory for inspection afterwards.
 */
#pragma once
// A response writer that keeps what a handler wrote, and a runner for handlers.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <string>

#include "lib/net/http.hpp"

namespace quorvin::testing {

class RecordingWriter : public net::ResponseWriter {
 public:
  net::Headers& header() override { return headers; }
  void write_header(int code) override {
    // The first status wins; later calls change nothing.
    if (status == 0) status = code;
  }
  net::Task<void> write(std::string_view data) override {
    // A body written before a status implies 200.
    if (status == 0) status = 200;
    body.append(data);
    co_return;
  }
  net::Task<void> flush() override { co_return; }
  bool wrote_header() const override { return status != 0; }

  net::Headers headers;
  int status = 0;
  std::string body;
};

inline void Run(const net::Handler& handler, net::ResponseWriter& w, net::Request& r) {
  boost::asio::io_context context;
  boost::asio::co_spawn(context.get_executor(), handler(w, r), boost::asio::detached);
  context.run();
}

}  // namespace quorvin::testing
