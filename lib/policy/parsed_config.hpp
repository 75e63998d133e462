#pragma once
#include <istream>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/policy/bot.hpp"
#include "lib/policy/config.hpp"

namespace quorvin::policy {

// The compiled policy: built once at start, never changed, shared by every request without a
// lock.
struct ParsedConfig {
  Config orig;  // the document as decoded, kept beside its compiled form
  std::vector<Bot> Bots;
  bool DNSBL = false;
};

// A policy holding `orig`, with no compiled rules and the blocklist step off.
ParsedConfig NewParsedConfig(Config orig);

// Decodes one JSON document from `input`, validates it and compiles its rules. `name` appears
// only in the decoding error. Whatever follows the document is ignored; the stream is not closed.
Result<ParsedConfig> ParseConfig(std::istream& input, std::string_view name);
Result<ParsedConfig> ParseConfig(std::string_view input, std::string_view name);

}  // namespace quorvin::policy
