#pragma once
#include <istream>

#include "lib/errors/errors.hpp"
#include "lib/policy/config.hpp"

namespace quorvin::policy {

// Reads exactly one JSON value from `input` and decodes it as a policy document. Whatever follows
// the value is ignored. Unknown keys are ignored; keys match a field exactly or regardless of
// letter case, and when several keys name one field the last wins. A null leaves a field at its
// default (a null document is an empty one). Malformed or truncated JSON, an empty stream and a
// value of the wrong JSON type are errors.
Result<Config> DecodeConfig(std::istream& input);

}  // namespace quorvin::policy
