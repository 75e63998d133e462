#include "lib/token/key_pair.hpp"

#include <sodium.h>

namespace quorvin::token {

bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

Result<KeyPair> GenerateKeyPair() {
  KeyPair pair;
  if (!SodiumReady() || crypto_sign_keypair(pair.pub.bytes.data(), pair.secret.data()) != 0) {
    return Error::New("failed to generate ed25519 key");
  }
  return pair;
}

}  // namespace quorvin::token
