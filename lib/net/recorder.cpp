/*
 * Runs a handler in-process and keeps its response in memory. record() has serve() drive the
 * handler's coroutine on a private io_context until it ends; the first write or flush fixes the
 * head, and later writes only append to the body.
 */
#include "lib/net/recorder.hpp"

#include <boost/asio/co_spawn.hpp>
#include <exception>
#include <stdexcept>

#include "lib/net/url_escape.hpp"

namespace quorvin::net {

void ResponseRecorder::write_header(int status) {
  // The first status wins; later calls are ignored.
  if (status_ == 0) status_ = status;
}

void ResponseRecorder::send_head(std::string_view first_data) {
  if (sent_) return;
  const int code = status();
  const bool body_allowed = !(code / 100 == 1 || code == 204 || code == 304);
  if (!headers_.has("Content-Type") && !first_data.empty() && body_allowed) {
    headers_.add("Content-Type", std::string(detect_content_type(first_data)));
  }
  // Header changes made after this point don't reach the snapshot.
  snapshot_ = headers_;
  sent_ = true;
}

Task<void> ResponseRecorder::write(std::string_view data) {
  send_head(data);
  body_.append(data);
  co_return;
}

Task<void> ResponseRecorder::flush() {
  // With no data to inspect, no Content-Type is added, and a later write can't add one either.
  send_head({});
  flushed_ = true;
  co_return;
}

void serve(const Handler& h, ResponseWriter& w, Request& r) {
  boost::asio::io_context io;
  std::exception_ptr failure;
  bool done = false;
  boost::asio::co_spawn(io.get_executor(), h(w, r), [&](std::exception_ptr e) {
    failure = std::move(e);
    done = true;
  });
  // Until the handler is done, not until the context runs dry: pooled upstream connections
  // keep timers of their own.
  while (!done && io.run_one() != 0) {
  }
  // A handler's exception is carried out of the coroutine and thrown to the caller here.
  if (failure) std::rethrow_exception(failure);
}

ResponseRecorder record(const Handler& h, Request& r) {
  ResponseRecorder w;
  serve(h, w, r);
  return w;
}

Request make_request(std::string method, std::string target) {
  if (target.empty() || target[0] != '/') {
    throw std::invalid_argument("request target must start with /: " + target);
  }
  Request r;
  r.method = std::move(method);
  const auto q = target.find('?');
  if (q != std::string::npos) r.raw_query = target.substr(q + 1);
  // Without a question mark q is npos and the whole target is the path; /a?b=1 gives /a here and
  // b=1 as the query.
  if (!decode_request_path(std::string_view(target).substr(0, q), r.path, r.raw_path)) {
    throw std::invalid_argument("malformed escape in request target: " + target);
  }
  r.target = std::move(target);
  return r;
}

}  // namespace quorvin::net
