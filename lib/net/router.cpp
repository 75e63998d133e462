/*
 * Routes live in a table that is never changed once published: registering copies the current one
 * under the mutex, adds a route and swaps the pointer, while serving reads the pointer without a
 * lock. Replaced tables stay in published_, so a request still matching against an old one keeps
 * valid routes. Serving redirects an unclean path first, then one that lacks a subtree's slash,
 * and only then runs the handler or answers 404.
 */
#include "lib/net/router.hpp"

#include <stdexcept>

#include "lib/net/html_escape.hpp"
#include "lib/net/http_grammar.hpp"
#include "lib/net/path_clean.hpp"
#include "lib/net/url_escape.hpp"

namespace quorvin::net {
namespace {

// Needs a non-empty path; Handle refuses routes without one.
bool is_subtree(std::string_view path) { return path.back() == '/'; }

// How well a route's method fits a request's: -1 not at all, 0 any method, 1 GET serving
// HEAD, 2 the same method.
int method_rank(std::string_view route, std::string_view request) {
  if (route.empty()) return 0;
  if (route == request) return 2;
  if (route == "GET" && request == "HEAD") return 1;
  return -1;
}

// Bytes above 0x7F as "%XX", so that the Location header stays ASCII.
std::string hex_escape_non_ascii(std::string_view s) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      // Byte 0xC3 becomes "%c3". The raw query joins the URL unescaped, so such bytes can arrive
      // here.
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

// The path is taken by value: the coroutine runs after the caller's locals are gone.
Task<void> redirect(ResponseWriter& w, const Request& r, std::string path) {
  std::string url = default_escape_path(path);
  if (!r.raw_query.empty()) {
    url.push_back('?');
    url.append(r.raw_query);
  }
  // A short body helps user agents that do not follow 301 on their own; it is left out when
  // the handler chose a content type, and never sent for HEAD or other methods.
  const bool had_type = w.header().has("Content-Type");
  w.header().set("Location", hex_escape_non_ascii(url));
  const bool get = r.method == "GET";
  if (!had_type && (get || r.method == "HEAD")) {
    w.header().set("Content-Type", "text/html; charset=utf-8");
  }
  w.write_header(301);
  if (!had_type && get) {
    co_await w.write("<a href=\"" + html_escape(url) + "\">Moved Permanently</a>.\n\n");
  }
}

Task<void> not_found(ResponseWriter& w) { return error(w, "404 page not found", 404); }

}  // namespace

Router::Router() {
  // An empty table from the start, so that Serve has one to read before any route is added.
  published_.push_back(std::make_unique<const Table>());
  table_.store(published_.back().get());
}

Router::~Router() = default;

void Router::Handle(std::string pattern, Handler h) {
  if (!h) throw std::logic_error("route " + pattern + ": no handler");
  // "GET /a" splits into method and path; "/a" alone leaves the method empty, which matches any. A
  // second blank would start the path and is refused.
  const auto blank = pattern.find(' ');
  std::string method = blank == std::string::npos ? "" : pattern.substr(0, blank);
  std::string path = blank == std::string::npos ? pattern : pattern.substr(blank + 1);
  if ((blank != std::string::npos && !is_token(method)) || path.empty() || path[0] != '/') {
    throw std::logic_error("route " + pattern + ": malformed pattern");
  }
  std::lock_guard lock(mutex_);
  // Relaxed is enough: the mutex already orders this load after earlier registrations.
  const Table& current = *table_.load(std::memory_order_relaxed);
  for (const Route& route : current) {
    if (route.method == method && route.path == path) {
      throw std::logic_error("route " + pattern + ": conflicts with " + route.pattern);
    }
  }
  auto next = std::make_unique<Table>(current);
  next->push_back({std::move(pattern), std::move(method), std::move(path), std::move(h)});
  // Pairs with the acquire load in Serve, so a reader that sees the pointer sees the finished
  // table.
  table_.store(next.get(), std::memory_order_release);
  published_.push_back(std::move(next));
}

const Router::Route* Router::match(const Table& table, std::string_view method,
                                   std::string_view path) {
  const Route* best = nullptr;
  int best_rank = -1;
  for (const Route& route : table) {
    const bool hit = is_subtree(route.path) ? path.starts_with(route.path) : path == route.path;
    if (!hit) continue;
    const int rank = method_rank(route.method, method);
    if (rank < 0) continue;
    // The longer path wins whatever its method: "/a/" beats "GET /" for GET "/a/b". Equal lengths
    // mean equal paths here, and the rank decides: for HEAD, "HEAD /x" beats "GET /x", which beats
    // "/x".
    if (!best || route.path.size() > best->path.size() ||
        (route.path.size() == best->path.size() && rank > best_rank)) {
      best = &route;
      best_rank = rank;
    }
  }
  return best;
}

bool Router::wants_slash(const Table& table, std::string_view method, std::string_view path,
                         const Route* route) {
  // An exact route keeps its path as it is. A subtree match does not: with "/" and "/docs/"
  // registered, "/docs" is still redirected.
  if (is_subtree(path) || (route && !is_subtree(route->path))) return false;
  for (const Route& candidate : table) {
    // The three path tests together mean that the candidate is exactly the path plus "/".
    if (candidate.path.size() == path.size() + 1 && candidate.path.starts_with(path) &&
        is_subtree(candidate.path) && method_rank(candidate.method, method) >= 0) {
      return true;
    }
  }
  return false;
}

Task<void> Router::Serve(ResponseWriter& w, Request& r) const {
  const Table& table = *table_.load(std::memory_order_acquire);
  if (!is_clean_route_path(r.path)) {
    std::string cleaned = clean_route_path(r.path);
    // Adding the slash now spares the client a second redirect.
    if (wants_slash(table, r.method, cleaned, match(table, r.method, cleaned))) {
      cleaned.push_back('/');
    }
    return redirect(w, r, std::move(cleaned));
  }
  const Route* route = match(table, r.method, r.path);
  if (wants_slash(table, r.method, r.path, route)) return redirect(w, r, r.path + "/");
  if (route) return route->handler(w, r);
  return not_found(w);
}

Handler Router::AsHandler() const {
  // Holds a bare pointer: the router must outlive the handler.
  return [this](ResponseWriter& w, Request& r) { return Serve(w, r); };
}

Router& Router::Default() {
  static Router router;
  return router;
}

}  // namespace quorvin::net
