/*
 * Wraps a handler in a coroutine lambda; `h` lives in the closure, so the returned handler must
 * outlive the tasks it starts.
 */
#include "internal/unchanging_cache.hpp"

#include <utility>

namespace quorvin::internal {

net::Handler UnchangingCache(net::Handler h, std::string_view version) {
  if (version == "devel") return h;
  return [h = std::move(h)](net::ResponseWriter& w, net::Request& r) -> net::Task<void> {
    w.header().set("Cache-Control", "public, max-age=31536000");
    co_await h(w, r);
  };
}

}  // namespace quorvin::internal
