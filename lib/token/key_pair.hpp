#pragma once
// The server's Ed25519 signing key, generated afresh at every start.
#include <array>
#include <span>

#include "lib/errors/errors.hpp"

namespace quorvin::token {

struct PublicKey {
  std::array<unsigned char, 32> bytes{};
};

struct KeyPair {
  // The 32-byte seed followed by the public key, as libsodium holds an Ed25519 secret key.
  std::array<unsigned char, 64> secret{};
  PublicKey pub;

  std::span<const unsigned char, 32> seed() const { return std::span(secret).first<32>(); }
};

// A new key pair from the system's cryptographic random source.
Result<KeyPair> GenerateKeyPair();

// Initialises libsodium once per process; false when it cannot run.
bool SodiumReady();

}  // namespace quorvin::token
