#pragma once
// The strict pass-token reader: EdDSA only, signature first, then the time claims.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/errors/errors.hpp"
#include "lib/token/claims.hpp"
#include "lib/token/key_pair.hpp"
#include "lib/token/key_set.hpp"

namespace quorvin::token {

// Accepts exactly three base64url segments (no padding) whose header and payload are JSON
// objects, whose header "alg" is "EdDSA" and whose Ed25519 signature over the first two
// segments verifies with `key`. Time claims, each in whole seconds against `now_unix`: "exp"
// absent, 0 or not before now; "iat" and "nbf" absent, 0 or not after now; a present claim
// that is not a number is invalid. Errors wrap the values of token_errors.hpp.
Result<Claims> VerifyToken(std::string_view token, const PublicKey& key, std::int64_t now_unix);

// The claims of a token and the index of the key in the set that verified it.
struct KeyedClaims {
  Claims claims;
  std::size_t key;
};

// VerifyToken against the key of `keys` that the header's "kid" names; a token without "kid",
// or with one that names no key of the set, is checked against the signer only.
Result<KeyedClaims> VerifyToken(std::string_view token, const KeySet& keys, std::int64_t now_unix);

// The time-claim rules of VerifyToken alone, for claims whose signature verified earlier.
Error CheckTimeClaims(const Claims& claims, std::int64_t now_unix);

}  // namespace quorvin::token
