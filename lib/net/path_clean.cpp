/*
 * Cleans paths by text alone, without touching a file system. path_clean() builds its result in
 * one pass, using the output as a stack that ".." pops; clean_route_path() adds the leading slash
 * and restores the trailing one around it, and is_clean_route_path() tests for the same form
 * without building a string.
 */
#include "lib/net/path_clean.hpp"

namespace quorvin::net {

std::string path_clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const std::size_t n = path.size();
  std::string out;
  out.reserve(n);
  std::size_t r = 0;
  std::size_t dotdot = 0;  // where ".." can no longer remove a segment
  if (rooted) {
    out.push_back('/');
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/' || (path[r] == '.' && (r + 1 == n || path[r + 1] == '/'))) {
      ++r;  // an empty or "." element
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      // With /a/b in out, ".." pops b and then its slash, leaving /a; from /a it stops at dotdot
      // and keeps the root slash.
      if (out.size() > dotdot) {
        out.pop_back();
        while (out.size() > dotdot && out.back() != '/') out.pop_back();
        if (out.size() > dotdot) out.pop_back();  // the slash before the removed segment
      } else if (!rooted) {
        // A relative path keeps leading ".." elements, and dotdot moves past them so that a later
        // one can't remove them: ../../a stays as it is.
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      if (out.size() != (rooted ? 1u : 0u)) out.push_back('/');
      for (; r < n && path[r] != '/'; ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string clean_route_path(std::string_view path) {
  if (path.empty()) return "/";
  // Declared outside the branch because path may view it until the return.
  std::string rooted;
  if (path[0] != '/') {
    rooted.reserve(path.size() + 1);
    rooted.push_back('/');
    rooted.append(path);
    path = rooted;
  }
  std::string cleaned = path_clean(path);
  if (path.back() == '/' && cleaned != "/") cleaned.push_back('/');
  return cleaned;
}

bool is_clean_route_path(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  // Every segment between slashes must be a name: not empty (except after the last slash),
  // not "." and not "..".
  std::size_t start = 1;
  // The bound includes size() so that the empty segment after a trailing slash is visited: /a/
  // passes, /a//b doesn't.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return false;
    if (segment.empty() && end != path.size()) return false;
    start = end + 1;
  }
  return true;
}

std::string_view path_base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (const auto slash = path.rfind('/'); slash != std::string_view::npos) {
    path.remove_prefix(slash + 1);
  }
  if (path.empty()) return "/";
  return path;
}

}  // namespace quorvin::net
