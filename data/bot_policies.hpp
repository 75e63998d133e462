#pragma once
#include "lib/net/embedded_file.hpp"

namespace quorvin::data {

// The built-in policy document, the single file "botPolicies.json" of this tree.
extern const net::EmbeddedFiles BotPolicies;

}  // namespace quorvin::data
