/*
 * Builds the compiled policy from JSON in a fixed order: decode, validate, then compile rule by
 * rule. The compile helpers report no errors of their own, so they may run only on a config that
 * Valid() has accepted. Compiled rules keep the order of the document, and RuleScreen refers to
 * them by that position.
 */
#include "lib/policy/parsed_config.hpp"

#include <sstream>

#include "lib/policy/config_json.hpp"
#include "lib/policy/domain_name.hpp"
#include "lib/policy/regex.hpp"

namespace quorvin::policy {
namespace {

std::shared_ptr<const RE2> compileIfPresent(const std::optional<std::string>& source) {
  return source ? CompileRegex(*source) : nullptr;
}

// An absent list stays nullopt, because an empty Networks contains no address and would mean
// something else: RuleScreen tests the optional to see whether a rule has networks.
std::optional<Networks> networksIfPresent(const std::optional<std::vector<std::string>>& texts) {
  if (!texts) return std::nullopt;
  std::vector<Network> networks;
  // Dereferenced unchecked: a text that does not parse has to be stopped by validation.
  for (const std::string& text : *texts) networks.push_back(*ParseNetwork(text));
  return Networks(networks);
}

std::vector<std::string> canonicalDomains(const std::optional<std::vector<std::string>>& texts) {
  std::vector<std::string> out;
  for (const std::string& text : texts.value_or(std::vector<std::string>{})) {
    out.push_back(CanonicalDomain(text));
  }
  return out;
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
  // Validation has compiled every expression and parsed every network already, so none fails
  // here.
  for (const BotConfig& bot : config->Bots) {
    Bot& compiled = result.Bots.emplace_back(bot.Name, compileIfPresent(bot.UserAgentRegex),
                                             compileIfPresent(bot.PathRegex), bot.Action);
    compiled.RemoteAddresses = networksIfPresent(bot.RemoteAddresses);
    compiled.VerifiedDomains = canonicalDomains(bot.VerifiedDomains);
  }
  result.DNSBL = config->DNSBL;
  return result;
}

Result<ParsedConfig> ParseConfig(std::string_view input, std::string_view name) {
  // The stream gets its own copy of the text, since a view need not end in a zero byte.
  std::istringstream stream{std::string(input)};
  return ParseConfig(stream, name);
}

}  // namespace quorvin::policy
