#pragma once
#include <string_view>
#include <vector>

namespace quorvin {

// What the executable was asked to do. The operator commands are words of the command line
// only, not options: an environment variable never selects them.
enum class Command {
  Serve,    // the options select serving or the health check
  Version,  // -version: print the version
  Check,    // -check: read the options and the policy, report every problem, serve nothing
};

// Takes "-version" or "-check" (one or two dashes) out of `args`, among the options before
// the first argument that is not one; the rest is read as options.
Command TakeCommand(std::vector<std::string_view>& args);

}  // namespace quorvin
