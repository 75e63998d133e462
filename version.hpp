#pragma once
#include <string_view>

namespace quorvin {

// The build's version text, set at build time (-DQUORVIN_VERSION=...); "devel" by default.
// "devel" turns off the one-year caching of static files and selects the readable stylesheet.
extern const std::string_view Version;

}  // namespace quorvin
