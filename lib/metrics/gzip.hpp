#pragma once
#include <string>
#include <string_view>

#include "lib/errors/errors.hpp"

namespace quorvin::metrics {

// The bytes as one gzip member (RFC 1952).
Result<std::string> Gzip(std::string_view data);

}  // namespace quorvin::metrics
