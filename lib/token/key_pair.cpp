/*
 * Makes Ed25519 pairs through one template that is handed the libsodium function to call, and
 * derives a short name from a public key; both ways of making a pair start libsodium first.
 */
#include "lib/token/key_pair.hpp"

#include <sodium.h>

namespace quorvin::token {

bool SodiumReady() {
  // sodium_init gives 0 the first time and 1 when already done, so only a negative result is a
  // failure; the static keeps the first answer for good.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

namespace {

// Fills a new pair with `make(public, secret)`, a libsodium key-pair function.
template <class Make>
Result<KeyPair> makePair(Make make) {
  Result<SecretBytes> secret = SecretBytes::Allocate(crypto_sign_SECRETKEYBYTES);
  if (!secret) return secret.error();
  KeyPair pair{std::move(*secret), {}};
  if (make(pair.pub.bytes.data(), pair.secret.writable()) != 0) {
    return Error::New("failed to generate ed25519 key");
  }
  // Sealed last, since libsodium has to write the secret first.
  pair.secret.seal();
  return pair;
}

}  // namespace

Result<KeyPair> GenerateKeyPair() {
  if (!SodiumReady()) return Error::New("failed to generate ed25519 key");
  return makePair(crypto_sign_keypair);
}

Result<KeyPair> KeyPairFromSeed(std::span<const unsigned char, 32> seed) {
  if (!SodiumReady()) return Error::New("failed to generate ed25519 key");
  return makePair([seed](unsigned char* pub, unsigned char* secret) {
    return crypto_sign_seed_keypair(pub, secret, seed.data());
  });
}

std::string KeyID(const PublicKey& key) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, key.bytes.data(), key.bytes.size());
  char hex[17];
  // 8 digest bytes make 16 digits, and the 17th place takes the NUL that sodium_bin2hex adds.
  sodium_bin2hex(hex, sizeof hex, digest, 8);
  return std::string(hex, 16);
}

}  // namespace quorvin::token
