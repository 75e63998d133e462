#pragma once
// Pass tokens: compact JWS over Ed25519 ("EdDSA"), valid for one week from minting.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/errors/errors.hpp"
#include "lib/token/key_pair.hpp"
#include "lib/token/key_set.hpp"

namespace quorvin::token {

inline constexpr std::int64_t kTokenLifetimeSeconds = 604800;
inline constexpr std::int64_t kNotBeforeLeewaySeconds = 60;

// header.claims.signature, each segment base64url without padding; the claims are challenge,
// exp, iat, nbf, nonce and response, written compactly in that order.
Result<std::string> MintToken(std::string_view challenge, std::int64_t nonce,
                              std::string_view response, const KeyPair& key,
                              std::chrono::system_clock::time_point now);
// The same, signed by the set's signer, with the header the set gives its tokens.
Result<std::string> MintToken(std::string_view challenge, std::int64_t nonce,
                              std::string_view response, const KeySet& keys,
                              std::chrono::system_clock::time_point now);

}  // namespace quorvin::token
