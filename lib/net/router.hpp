#pragma once
// Route table: binds patterns to handlers and picks the most specific one for each request.
//
// A pattern is an optional method and a blank, then a path: "GET /debug/vars", "/static/".
// A path ending in "/" matches its whole subtree, any other path only itself. Among the
// patterns that match a request's path, the longer path wins, and for the same path a pattern
// with the request's method beats one without; a GET pattern also serves HEAD. A request whose
// path only matches patterns of other methods falls to the longest matching pattern it may use.
//
// Before matching, a path with "." or ".." segments or repeated slashes is redirected (301) to
// its cleaned form, and a path naming a subtree pattern without its trailing "/" is redirected
// to the path with it; both keep the query. Nothing matched: 404 "404 page not found".
//
// Routes are registered at start-up. Handle may run while another thread serves the table:
// each registration publishes a new immutable table, so lookups take no lock.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/net/http.hpp"

namespace quorvin::net {

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Throws std::logic_error for a malformed pattern or one registered before.
  void Handle(std::string pattern, Handler h);
  Task<void> Serve(ResponseWriter& w, Request& r) const;
  // A handler that serves through this router, which must outlive it.
  Handler AsHandler() const;

  // The process-wide default table.
  static Router& Default();

 private:
  struct Route {
    std::string pattern;
    std::string method;  // empty: any method
    std::string path;
    Handler handler;
  };
  using Table = std::vector<Route>;

  static const Route* match(const Table& table, std::string_view method, std::string_view path);
  // True when `path`, matched by `route` (or nothing) but not exactly, names a subtree
  // pattern without its trailing "/".
  static bool wants_slash(const Table& table, std::string_view method, std::string_view path,
                          const Route* route);

  std::atomic<const Table*> table_;
  std::mutex mutex_;                                     // serialises Handle
  std::vector<std::unique_ptr<const Table>> published_;  // kept: a lookup may still read one
};

}  // namespace quorvin::net
