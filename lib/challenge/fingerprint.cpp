/*
 * Hashes key seeds into fingerprints, stopping at the first failure so that no partial list is
 * returned.
 */
#include "lib/challenge/fingerprint.hpp"

#include "lib/utils/sha256sum.hpp"

namespace quorvin::challenge {

Result<Fingerprint> FingerprintOf(std::span<const unsigned char, 32> seed) {
  // The seed is hashed as raw bytes with an explicit length, since it may contain zero bytes.
  auto digest = utils::SHA256sum({reinterpret_cast<const char*>(seed.data()), seed.size()});
  if (!digest) return digest.error();
  return Fingerprint{std::move(*digest)};
}

Result<std::vector<Fingerprint>> FingerprintsOf(const token::KeySet& keys) {
  std::vector<Fingerprint> out;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    Result<Fingerprint> fp = FingerprintOf(keys[i].seed());
    if (!fp) return fp.error();
    out.push_back(std::move(*fp));
  }
  return out;
}

}  // namespace quorvin::challenge
