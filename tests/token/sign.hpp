#pragma once
// A token signed by hand: the header and payload as given, so tests can sign what the minter
// never writes.
#include <sodium.h>

#include <string>
#include <string_view>

#include "lib/token/base64url.hpp"
#include "lib/token/key_pair.hpp"

namespace quorvin::token {

inline std::string Sign(std::string_view header, std::string_view payload, const KeyPair& key) {
  std::string token = Base64URLEncode(header) + '.' + Base64URLEncode(payload);
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(token.data()),
                       token.size(), key.secret.data());
  return token + '.' +
         Base64URLEncode({reinterpret_cast<const char*>(signature), sizeof signature});
}

}  // namespace quorvin::token
