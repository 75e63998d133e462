#pragma once
// Pass tokens signed with a given key over any claims: what a client can only get through the
// key (expired, exp-less, odd nonces) is made here directly.
#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <string>

#include "lib/challenge/answer.hpp"
#include "lib/token/base64url.hpp"
#include "lib/token/key_pair.hpp"
#include "sodium.h"

namespace quorvin::testing {

inline std::string SignPass(const token::KeyPair& keys, const boost::json::object& claims) {
  std::string signing = token::Base64URLEncode(R"({"alg":"EdDSA","typ":"JWT"})") + "." +
                        token::Base64URLEncode(boost::json::serialize(claims));
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(signing.data()),
                       signing.size(), keys.secret.data());
  return signing + "." +
         token::Base64URLEncode(std::string_view(reinterpret_cast<char*>(sig), sizeof sig));
}

// The claims pass-challenge mints at `now` for `challenge`, with the response hashed from
// `hashedNonce` and the "nonce" claim `nonce`.
inline boost::json::object PassClaims(const std::string& challenge, double nonce,
                                      std::int64_t hashedNonce,
                                      std::chrono::system_clock::time_point now) {
  const std::int64_t at =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return {{"challenge", challenge},
          {"nonce", nonce},
          {"response", *challenge::ExpectedAnswer(challenge, hashedNonce)},
          {"iat", at},
          {"nbf", at - 60},
          {"exp", at + 604800}};
}

}  // namespace quorvin::testing
