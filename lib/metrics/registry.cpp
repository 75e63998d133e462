/*
 * Builds one registry on first use and returns it to every caller.
 */
#include "lib/metrics/registry.hpp"

namespace quorvin::metrics {

prometheus::Registry& Registry() {
  static prometheus::Registry registry;
  return registry;
}

}  // namespace quorvin::metrics
