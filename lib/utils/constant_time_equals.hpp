#pragma once
#include <string_view>

namespace quorvin::utils {

// Equal lengths and equal bytes; every byte is examined whatever the first difference, so the
// time taken depends only on the lengths.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

}  // namespace quorvin::utils
