#pragma once
// Lexical path cleaning of '/'-separated paths.
#include <string>
#include <string_view>

namespace quorvin::net {

// The shortest equivalent path: repeated slashes become one, "." segments go, ".." removes the
// segment before it (at the root it is dropped), and no trailing slash remains except for "/".
// An empty result is ".".
std::string path_clean(std::string_view path);

// A request path as routes see it: rooted and cleaned, keeping a trailing slash.
std::string clean_route_path(std::string_view path);
// True when clean_route_path(path) would return `path` unchanged; allocates nothing.
bool is_clean_route_path(std::string_view path);

// The last segment of a path after trailing slashes are dropped: "/" for an all-slash path,
// "." for the empty path.
std::string_view path_base(std::string_view path);

}  // namespace quorvin::net
