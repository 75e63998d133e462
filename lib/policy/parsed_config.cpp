#include "lib/policy/parsed_config.hpp"

#include <sstream>

#include "lib/policy/config_json.hpp"
#include "lib/policy/regex.hpp"

namespace quorvin::policy {
namespace {

std::shared_ptr<const RE2> compileIfPresent(const std::optional<std::string>& source) {
  return source ? CompileRegex(*source) : nullptr;
}

}  // namespace

ParsedConfig NewParsedConfig(Config orig) { return ParsedConfig{std::move(orig), {}, false}; }

Result<ParsedConfig> ParseConfig(std::istream& input, std::string_view name) {
  auto config = DecodeConfig(input);
  if (!config) {
    return Error::WithCause(
        "can't parse policy config JSON " + std::string(name) + ": " + config.error().message(),
        config.error());
  }
  if (Error err = config->Valid()) return err;

  ParsedConfig result = NewParsedConfig(*config);
  result.Bots.reserve(config->Bots.size());
  // Validation has compiled every expression already, so none fails here.
  for (const BotConfig& bot : config->Bots) {
    result.Bots.emplace_back(bot.Name, compileIfPresent(bot.UserAgentRegex),
                             compileIfPresent(bot.PathRegex), bot.Action);
  }
  result.DNSBL = config->DNSBL;
  return result;
}

Result<ParsedConfig> ParseConfig(std::string_view input, std::string_view name) {
  std::istringstream stream{std::string(input)};
  return ParseConfig(stream, name);
}

}  // namespace quorvin::policy
