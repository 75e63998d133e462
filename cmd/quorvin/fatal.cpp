#include "cmd/quorvin/fatal.hpp"

#include <cstdlib>

namespace quorvin {

void Fatal(slog::Message message) {
  slog::Default().Error(message);
  // Other threads may still be serving: end at once, without running destructors under them.
  std::_Exit(1);
}

}  // namespace quorvin
