#pragma once
// The server's fingerprint in every challenge: SHA-256 of an Ed25519 seed, computed once when
// the keys are read so that deriving a challenge hashes only the description. Replicas that
// share a key file share the fingerprints, and so their challenges.
#include <span>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/token/key_set.hpp"

namespace quorvin::challenge {

struct Fingerprint {
  std::string hex;  // 64 lowercase hexadecimal digits
};

Result<Fingerprint> FingerprintOf(std::span<const unsigned char, 32> seed);

// One per key, in the set's order: the first is the signer's, the one new challenges carry; a
// pass is re-checked against the fingerprint of the key that signed it.
Result<std::vector<Fingerprint>> FingerprintsOf(const token::KeySet& keys);

}  // namespace quorvin::challenge
