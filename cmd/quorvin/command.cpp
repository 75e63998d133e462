#include "cmd/quorvin/command.hpp"

namespace quorvin {
namespace {

// "-name" or "--name", or empty when `arg` is not an option.
std::string_view optionName(std::string_view arg) {
  if (!arg.starts_with('-') || arg == "-" || arg == "--") return {};
  arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
  return arg;
}

}  // namespace

Command TakeCommand(std::vector<std::string_view>& args) {
  Command command = Command::Serve;
  for (auto at = args.begin(); at != args.end();) {
    const std::string_view name = optionName(*at);
    if (name.empty()) break;
    if (name == "version" || name == "check") {
      command = name == "version" ? Command::Version : Command::Check;
      at = args.erase(at);
      continue;
    }
    ++at;
  }
  return command;
}

}  // namespace quorvin
