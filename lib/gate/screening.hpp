#pragma once
// The third phase: what the screening steps found out about the client's address. These are
// the gate's only asynchronous steps; each answers from its cache when it can, so most requests
// never wait. A step that did not run leaves its answer empty.
#include <optional>

#include "lib/dnsbl/drone_bl_response.hpp"

namespace quorvin::gate {

struct Screening {
  std::optional<dnsbl::DroneBLResponse> blocklist;  // with the policy's "dnsbl" and an address
};

}  // namespace quorvin::gate
