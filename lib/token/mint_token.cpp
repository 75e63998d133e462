/*
 * Mints a pass token: the claims are written as JSON, joined to a ready-encoded header and signed,
 * and the signature is appended. Both public functions go through mint and differ in the header
 * and in where the key comes from: a lone pair gets a fixed header without a key name, while a set
 * supplies its own.
 */
#include "lib/token/mint_token.hpp"

#include <sodium.h>

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include "lib/token/base64url.hpp"

namespace quorvin::token {

namespace {

// Quotes and escapes the text, so a quote or backslash in it cannot end the JSON string early.
std::string JSONText(std::string_view text) {
  return boost::json::serialize(boost::json::string(text));
}

std::string ClaimsJSON(std::string_view challenge, std::int64_t nonce, std::string_view response,
                       std::int64_t now) {
  std::string out = "{\"challenge\":";
  out += JSONText(challenge);
  // With now = 1000000, exp is 1604800, iat 1000000 and nbf 999940; the earlier nbf leaves room
  // for a verifier whose clock runs up to a minute behind.
  out += ",\"exp\":" + std::to_string(now + kTokenLifetimeSeconds);
  out += ",\"iat\":" + std::to_string(now);
  out += ",\"nbf\":" + std::to_string(now - kNotBeforeLeewaySeconds);
  out += ",\"nonce\":" + std::to_string(nonce);
  out += ",\"response\":" + JSONText(response);
  out += '}';
  return out;
}

Result<std::string> mint(const std::string& header, std::string_view challenge, std::int64_t nonce,
                         std::string_view response, const KeyPair& key,
                         std::chrono::system_clock::time_point now) {
  // Whole seconds, rounded down: 12.9 gives 12.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  std::string token =
      header + '.' + Base64URLEncode(ClaimsJSON(challenge, nonce, response, seconds));
  unsigned char signature[crypto_sign_BYTES];
  // The signature covers the header and claims exactly as encoded, with the dot between them, so
  // the second dot is added only afterwards.
  if (!SodiumReady() ||
      crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(token.data()),
                           token.size(), key.secret.data()) != 0) {
    return Error::New("failed to sign JWT");
  }
  token += '.';
  // The 64 signature bytes become 84 + 2 = 86 characters.
  token += Base64URLEncode({reinterpret_cast<const char*>(signature), sizeof signature});
  return token;
}

}  // namespace

Result<std::string> MintToken(std::string_view challenge, std::int64_t nonce,
                              std::string_view response, const KeyPair& key,
                              std::chrono::system_clock::time_point now) {
  static const std::string header = Base64URLEncode(R"({"alg":"EdDSA","typ":"JWT"})");
  return mint(header, challenge, nonce, response, key, now);
}

Result<std::string> MintToken(std::string_view challenge, std::int64_t nonce,
                              std::string_view response, const KeySet& keys,
                              std::chrono::system_clock::time_point now) {
  return mint(keys.tokenHeader(), challenge, nonce, response, keys.signer(), now);
}

}  // namespace quorvin::token
