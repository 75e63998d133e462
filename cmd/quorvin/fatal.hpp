#pragma once
#include <string_view>

namespace quorvin {

// Ends the process with status 1 after one message through the general text logger: a plain
// dated line before logging is set up, an INFO record afterwards.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace quorvin
