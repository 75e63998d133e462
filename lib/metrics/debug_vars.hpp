#pragma once
// "/debug/vars": the process's arguments and memory figures as one JSON object.
#include <string>

#include "lib/net/http.hpp"

namespace quorvin::metrics {

// {"cmdline": [...], "memstats": {...}}, one member per line.
std::string DebugVars();

net::Handler DebugVarsHandler();

}  // namespace quorvin::metrics
