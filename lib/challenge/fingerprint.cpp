#include "lib/challenge/fingerprint.hpp"

#include "lib/utils/sha256sum.hpp"

namespace quorvin::challenge {

Result<Fingerprint> FingerprintOf(std::span<const unsigned char, 32> seed) {
  auto digest = utils::SHA256sum({reinterpret_cast<const char*>(seed.data()), seed.size()});
  if (!digest) return digest.error();
  return Fingerprint{std::move(*digest)};
}

}  // namespace quorvin::challenge
