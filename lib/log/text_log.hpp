#pragma once
// The process's general text logger: plain lines for messages that arise outside the structured
// logger (platform components, process-ending messages). Until structured logging is set up it
// writes "YYYY/MM/DD HH:MM:SS line" to standard error; afterwards its output is redirected.
#include <functional>
#include <string_view>

namespace quorvin::textlog {

// Writes one line (a trailing line feed is not required and is not doubled).
void print(std::string_view line);
// Replaces the destination of every later line. Called once at start-up, before any second
// thread exists.
void redirect(std::function<void(std::string_view line)> sink);

}  // namespace quorvin::textlog
