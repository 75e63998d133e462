#pragma once
// An Ed25519 key pair: made afresh at start, or from a seed read from the operator's key file.
#include <array>
#include <span>
#include <string>

#include "lib/errors/errors.hpp"
#include "lib/token/secret_bytes.hpp"

namespace quorvin::token {

struct PublicKey {
  std::array<unsigned char, 32> bytes{};
};

struct KeyPair {
  // 64 bytes: the 32-byte seed followed by the public key, as libsodium holds an Ed25519
  // secret key.
  SecretBytes secret;
  PublicKey pub;

  std::span<const unsigned char, 32> seed() const {
    return std::span<const unsigned char, 32>(secret.data(), 32);
  }
};

// A new key pair from the system's cryptographic random source.
Result<KeyPair> GenerateKeyPair();
// The key pair of an RFC 8032 private key (its 32-byte seed).
Result<KeyPair> KeyPairFromSeed(std::span<const unsigned char, 32> seed);

// The key's name in token headers ("kid"): the first 16 hexadecimal digits of the SHA-256 of
// the raw public key.
std::string KeyID(const PublicKey& key);

// Initialises libsodium once per process; false when it cannot run.
bool SodiumReady();

}  // namespace quorvin::token
