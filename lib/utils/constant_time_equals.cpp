/*
 * Tests the lengths first, since CRYPTO_memcmp reads the same count from both buffers.
 */
#include "lib/utils/constant_time_equals.hpp"

#include <openssl/crypto.h>

namespace quorvin::utils {

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace quorvin::utils
