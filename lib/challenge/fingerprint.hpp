#pragma once
// The server's fingerprint in every challenge: SHA-256 of the Ed25519 seed, computed once when
// the key pair is made so that deriving a challenge hashes only the description.
#include <span>
#include <string>

#include "lib/errors/errors.hpp"

namespace quorvin::challenge {

struct Fingerprint {
  std::string hex;  // 64 lowercase hexadecimal digits
};

Result<Fingerprint> FingerprintOf(std::span<const unsigned char, 32> seed);

}  // namespace quorvin::challenge
