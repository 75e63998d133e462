#include "lib/net/file_server.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "lib/net/content_type.hpp"
#include "lib/net/html_escape.hpp"
#include "lib/net/http_grammar.hpp"
#include "lib/net/path_clean.hpp"
#include "lib/net/url_escape.hpp"

namespace quorvin::net {
namespace {

struct ByteRange {
  std::uint64_t start;
  std::uint64_t length;

  std::string content_range(std::uint64_t size) const {
    return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" +
           std::to_string(size);
  }
};

// Outcome of reading a Range header against a file of a given size.
struct RangeRequest {
  enum { whole, parts, invalid, no_overlap } kind;
  std::vector<ByteRange> ranges;
};

std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (s.empty() || s.size() > 18) return std::nullopt;  // at most 18 digits: no overflow
  std::uint64_t n = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + std::uint64_t(c - '0');
  }
  return n;
}

// A range set of more parts than this gets the whole file: honest clients ask for a few, and
// each part costs a head of its own.
constexpr std::size_t kMaxParts = 16;

// "bytes=0-9,20-,-5". Ranges that start past the end are dropped; when nothing else is left the
// request does not overlap the file. A suffix range "-0" selects nothing and is dropped too.
RangeRequest parse_ranges(std::string_view header, std::uint64_t size) {
  if (header.empty()) return {RangeRequest::whole, {}};
  if (!header.starts_with("bytes=")) return {RangeRequest::invalid, {}};
  header.remove_prefix(6);
  RangeRequest out{RangeRequest::parts, {}};
  bool dropped = false;
  std::size_t parts = 0;
  while (true) {
    const auto comma = header.find(',');
    const std::string_view part = trim_blanks(header.substr(0, comma));
    if (!part.empty()) {
      if (++parts > kMaxParts) return {RangeRequest::whole, {}};
      const auto dash = part.find('-');
      if (dash == std::string_view::npos) return {RangeRequest::invalid, {}};
      const std::string_view first = trim_blanks(part.substr(0, dash));
      const std::string_view last = trim_blanks(part.substr(dash + 1));
      if (first.empty()) {
        const auto suffix = parse_number(last);
        if (!suffix) return {RangeRequest::invalid, {}};
        const std::uint64_t n = std::min(*suffix, size);
        if (n == 0) {
          dropped = true;
        } else {
          out.ranges.push_back({size - n, n});
        }
      } else {
        const auto start = parse_number(first);
        if (!start) return {RangeRequest::invalid, {}};
        if (*start >= size) {
          dropped = true;
        } else if (last.empty()) {
          out.ranges.push_back({*start, size - *start});
        } else {
          const auto end = parse_number(last);
          if (!end || *end < *start) return {RangeRequest::invalid, {}};
          out.ranges.push_back({*start, std::min(*end, size - 1) - *start + 1});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  if (dropped && out.ranges.empty()) return {RangeRequest::no_overlap, {}};
  if (out.ranges.empty()) return {RangeRequest::whole, {}};
  return out;
}

// More than two ranges that overlap: no reader needs the same bytes twice in one answer.
bool overlap_heavily(std::vector<ByteRange> ranges) {
  std::sort(ranges.begin(), ranges.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  std::size_t overlaps = 0;
  std::uint64_t end = 0;  // one past the furthest byte of the ranges before
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (i > 0 && ranges[i].start < end) ++overlaps;
    end = std::max(end, ranges[i].start + ranges[i].length);
  }
  return overlaps > 1;
}

// The text before one part of a multipart answer, appended to `out`.
void append_part_head(std::string& out, bool first, std::string_view boundary,
                      const ByteRange& range, std::uint64_t size, std::string_view type) {
  out.append(first ? "--" : "\r\n--").append(boundary);
  out.append("\r\nContent-Range: ").append(range.content_range(size));
  out.append("\r\nContent-Type: ").append(type).append("\r\n\r\n");
}

std::string closing_delimiter(std::string_view boundary) {
  return "\r\n--" + std::string(boundary) + "--\r\n";
}

std::string multipart_boundary() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char digits[] = "0123456789abcdef";
  std::string boundary(60, '0');
  for (char& c : boundary) c = digits[random() & 15];
  return boundary;
}

// A plain-text error after dropping the headers that describe content that is not sent.
Task<void> serve_error(ResponseWriter& w, std::string_view message, int status) {
  for (const char* name :
       {"Cache-Control", "Content-Encoding", "Etag", "Last-Modified", "Content-Length"}) {
    w.header().remove(name);
  }
  return error(w, message, status);
}

// A redirect relative to the request's path, so that it still works behind StripPrefix.
void local_redirect(ResponseWriter& w, const Request& r, std::string target) {
  if (!r.raw_query.empty()) target += "?" + r.raw_query;
  w.header().set("Location", target);
  w.write_header(301);
}

Task<void> serve_content(ResponseWriter& w, const Request& r, const EmbeddedFile& file) {
  const std::string_view data = file.data;
  const std::uint64_t size = data.size();
  std::string type(w.header().get("Content-Type"));
  if (!w.header().has("Content-Type")) {
    type = content_type_by_extension(file.name);
    if (type.empty()) type = detect_content_type(data);
    w.header().set("Content-Type", type);
  }

  // Without a modification time or an entity tag no If-Range can match: send everything.
  std::string_view range_header = r.headers.get("Range");
  if (r.headers.has("If-Range") && (r.method == "GET" || r.method == "HEAD")) range_header = {};
  RangeRequest ranges = parse_ranges(range_header, size);
  if (ranges.kind == RangeRequest::no_overlap && size == 0) ranges.kind = RangeRequest::whole;
  if (ranges.kind == RangeRequest::no_overlap) {
    w.header().set("Content-Range", "bytes */" + std::to_string(size));
    co_await serve_error(w, "invalid range: failed to overlap", 416);
    co_return;
  }
  if (ranges.kind == RangeRequest::invalid) {
    co_await serve_error(w, "invalid range", 416);
    co_return;
  }
  std::uint64_t total = 0;
  for (const ByteRange& range : ranges.ranges) total += range.length;
  // Ranges that add up to more than the file, or that overlap heavily, are no honest request:
  // send the file once.
  if (total > size || overlap_heavily(ranges.ranges)) ranges.kind = RangeRequest::whole;

  int status = 200;
  std::uint64_t send_size = size;
  const bool multipart = ranges.kind == RangeRequest::parts && ranges.ranges.size() > 1;
  std::string boundary, part_head;  // multipart: part_head is made afresh for each part
  if (ranges.kind == RangeRequest::parts && !multipart) {
    status = 206;
    send_size = ranges.ranges[0].length;
    w.header().set("Content-Range", ranges.ranges[0].content_range(size));
  } else if (multipart) {
    status = 206;
    boundary = multipart_boundary();
    send_size = 0;
    for (std::size_t i = 0; i < ranges.ranges.size(); ++i) {
      part_head.clear();
      append_part_head(part_head, i == 0, boundary, ranges.ranges[i], size, type);
      send_size += part_head.size() + ranges.ranges[i].length;
    }
    send_size += closing_delimiter(boundary).size();
    w.header().set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  }
  w.header().set("Accept-Ranges", "bytes");
  // A wrapper that encodes the body on the fly cannot know its length.
  if (!w.header().has("Content-Encoding")) {
    w.header().set("Content-Length", std::to_string(send_size));
  }
  w.write_header(status);
  if (r.method == "HEAD") co_return;

  if (status == 200) {
    co_await w.write(data);
  } else if (!multipart) {
    co_await w.write(data.substr(ranges.ranges[0].start, ranges.ranges[0].length));
  } else {
    for (std::size_t i = 0; i < ranges.ranges.size(); ++i) {
      part_head.clear();
      append_part_head(part_head, i == 0, boundary, ranges.ranges[i], size, type);
      co_await w.write(part_head);
      co_await w.write(data.substr(ranges.ranges[i].start, ranges.ranges[i].length));
    }
    co_await w.write(closing_delimiter(boundary));
  }
}

Task<void> list_directory(ResponseWriter& w, const EmbeddedTree& tree, std::string_view name) {
  std::string body =
      "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const EmbeddedTree::Entry& entry : tree.list(name)) {
    std::string shown(entry.name);
    if (entry.directory) shown.push_back('/');
    // A ":" in the first segment would read as a scheme.
    std::string href = shown.find(':') != std::string::npos ? "./" : "";
    href += default_escape_path(shown);
    body += "<a href=\"" + html_escape(href) + "\">" + html_escape(shown) + "</a>\n";
  }
  body += "</pre>\n";
  w.header().set("Content-Type", "text/html; charset=utf-8");
  co_await w.write(body);
}

// `name` is the cleaned, rooted name to look up; r.path (rooted) decides the redirects.
Task<void> serve_file(ResponseWriter& w, const Request& r, const EmbeddedTree& tree,
                      std::string name, bool redirect) {
  const std::string& url = r.path;
  if (url.ends_with("/index.html")) {
    local_redirect(w, r, "./");
    co_return;
  }
  const std::string_view tree_name =
      name == "/" ? std::string_view(".") : std::string_view(name).substr(1);
  const EmbeddedFile* file = tree.file(tree_name);
  const bool directory = !file && tree.is_directory(tree_name);
  if (!file && !directory) {
    co_await serve_error(w, "404 page not found", 404);
    co_return;
  }
  if (directory && (url.empty() || url.back() != '/')) {
    local_redirect(w, r, default_escape_path(path_base(url)) + "/");
    co_return;
  }
  if (redirect && file && !url.empty() && url.back() == '/') {
    local_redirect(w, r, "../" + default_escape_path(path_base(url)));
    co_return;
  }
  if (directory) {
    std::string index =
        (tree_name == "." ? std::string() : std::string(tree_name) + "/") + "index.html";
    file = tree.file(index);
    if (!file) {
      co_await list_directory(w, tree, tree_name);
      co_return;
    }
  }
  co_await serve_content(w, r, *file);
}

Task<void> serve_tree(const EmbeddedTree& tree, ResponseWriter& w, Request& r) {
  if (!r.path.starts_with('/')) r.path.insert(0, "/");
  return serve_file(w, r, tree, path_clean(r.path), true);
}

Task<void> serve_stripped(const Handler& next, ResponseWriter& w, Request stripped) {
  co_await next(w, stripped);
}

}  // namespace

Handler FileServer(const EmbeddedTree& tree) {
  return [&tree](ResponseWriter& w, Request& r) { return serve_tree(tree, w, r); };
}

Handler ServeFile(const EmbeddedTree& tree, const std::string& name) {
  return [&tree, name = path_clean("/" + name)](ResponseWriter& w, Request& r) {
    return serve_file(w, r, tree, name, false);
  };
}

Handler StripPrefix(std::string prefix, Handler next) {
  if (prefix.empty()) return next;
  return [prefix = std::move(prefix), next = std::move(next)](ResponseWriter& w,
                                                              Request& r) -> Task<void> {
    const bool raw = !r.raw_path.empty();
    if (!r.path.starts_with(prefix) || (raw && !r.raw_path.starts_with(prefix))) {
      return serve_error(w, "404 page not found", 404);
    }
    Request stripped = r;
    stripped.path.erase(0, prefix.size());
    if (raw) stripped.raw_path.erase(0, prefix.size());
    return serve_stripped(next, w, std::move(stripped));
  };
}

}  // namespace quorvin::net
