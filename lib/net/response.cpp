/*
 * Short complete answers; headers and status are set before the first write sends the head.
 */
#include "lib/net/http.hpp"

namespace quorvin::net {

Task<void> reply(ResponseWriter& w, int status, std::string_view body) {
  w.write_header(status);
  co_await w.write(body);
}

Task<void> error(ResponseWriter& w, std::string_view message, int status) {
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.header().set("X-Content-Type-Options", "nosniff");
  w.write_header(status);
  // Lives in the coroutine's frame, so the view outlasts the awaited write.
  std::string body(message);
  body.push_back('\n');
  co_await w.write(body);
}

}  // namespace quorvin::net
