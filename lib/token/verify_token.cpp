/*
 * Turns a token text into claims in two stages: decode cuts it at its dots and parses header and
 * claims, then check tests the algorithm, the signature and last the time claims. Both VerifyToken
 * overloads run these stages in that order. The one for a key set also reads "kid" between them,
 * so the header picks the key before its signature is known to hold. Failures come back as Error
 * values, and the first one ends the work.
 */
#include "lib/token/verify_token.hpp"

#include <sodium.h>

#include <boost/json/parse.hpp>
#include <cmath>
#include <string>

#include "lib/token/base64url.hpp"
#include "lib/token/token_errors.hpp"

namespace quorvin::token {

namespace {

// Puts the detail into the message and keeps ErrTokenMalformed as the cause.
Error Malformed(std::string_view why) {
  return Error::WithCause(ErrTokenMalformed.message() + ": " + std::string(why), ErrTokenMalformed);
}

// A segment that must hold a JSON object; `part` names it in the error.
Result<boost::json::object> DecodeObject(std::string_view segment, std::string_view part) {
  const auto bytes = Base64URLDecode(segment);
  if (!bytes) return Malformed("could not base64 decode " + std::string(part));
  // With an error_code, parse reports bad JSON through `ec` instead of throwing. Arrays, strings
  // and numbers are valid JSON too, hence the separate is_object test.
  boost::json::error_code ec;
  auto value = boost::json::parse(*bytes, ec);
  if (ec || !value.is_object()) return Malformed("could not JSON decode " + std::string(part));
  return std::move(value.get_object());
}

// Joins the general error and the specific reason into one cause, so neither is lost.
Error InvalidClaims(const Error& reason) {
  return Error::WithCause(ErrTokenInvalidClaims.message() + ": " + reason.message(),
                          Error::Join({ErrTokenInvalidClaims, reason}));
}

// The time claims; a claim equal to 0 counts as absent. `later` says whether the claim may lie
// after now (exp) or must not (iat, nbf).
Error CheckTime(const Claims& claims, std::string_view name, bool later, const Error& failure,
                std::int64_t now) {
  const auto* v = claims.find(name);
  if (v == nullptr) return {};
  if (!v->is_number()) return InvalidClaims(Error::New(std::string(name) + " is invalid"));
  // Fractions are cut before comparing: an exp of 100.9 counts as 100, passes at now = 100 and
  // fails at 101. A claim of 0.5 becomes 0 and so counts as absent.
  const double seconds = std::trunc(v->to_number<double>());
  if (seconds == 0) return {};
  const double current = static_cast<double>(now);
  if (later ? seconds < current : seconds > current) return InvalidClaims(failure);
  return {};
}

// A token cut into its segments, header and claims decoded; the signature not yet checked.
struct Decoded {
  boost::json::object header;
  boost::json::object payload;
  std::string signature;
  std::size_t signedLength;  // header segment, ".", claims segment
};

Result<Decoded> decode(std::string_view token) {
  const auto first = token.find('.');
  const auto second = first == token.npos ? token.npos : token.find('.', first + 1);
  // "a.b" leaves `second` at npos and fails the first test; "a.b.c.d" has a third dot and fails
  // the other.
  if (second == token.npos || token.find('.', second + 1) != token.npos) {
    return Malformed("token contains an invalid number of segments");
  }
  auto header = DecodeObject(token.substr(0, first), "header");
  if (!header) return header.error();
  auto payload = DecodeObject(token.substr(first + 1, second - first - 1), "claims");
  if (!payload) return payload.error();
  auto signature = Base64URLDecode(token.substr(second + 1));
  if (!signature) return Malformed("could not base64 decode signature");
  // The offset of the second dot equals the length of the signed text: 6 in "aa.bbb.cc".
  return Decoded{std::move(*header), std::move(*payload), std::move(*signature), second};
}

// Moves the payload out of `decoded`, so each Decoded can be checked only once.
Result<Claims> check(std::string_view token, Decoded& decoded, const PublicKey& key,
                     std::int64_t now_unix) {
  const auto* alg = decoded.header.if_contains("alg");
  if (alg == nullptr || !alg->is_string() || alg->get_string() != "EdDSA") {
    return Error::WithCause("token signature is invalid: signing method is not EdDSA",
                            ErrTokenSignatureInvalid);
  }
  // The size test must precede the verification, because libsodium takes the signature as a bare
  // pointer and reads crypto_sign_BYTES from it. The signature covers the encoded text, hence
  // `token` and not the decoded objects.
  if (!SodiumReady() || decoded.signature.size() != crypto_sign_BYTES ||
      crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(decoded.signature.data()),
                                  reinterpret_cast<const unsigned char*>(token.data()),
                                  decoded.signedLength, key.bytes.data()) != 0) {
    return ErrTokenSignatureInvalid;
  }
  Claims claims(std::move(decoded.payload));
  if (auto e = CheckTimeClaims(claims, now_unix)) return e;
  return claims;
}

}  // namespace

Result<Claims> VerifyToken(std::string_view token, const PublicKey& key, std::int64_t now_unix) {
  Result<Decoded> decoded = decode(token);
  if (!decoded) return decoded.error();
  return check(token, *decoded, key, now_unix);
}

Result<KeyedClaims> VerifyToken(std::string_view token, const KeySet& keys, std::int64_t now_unix) {
  Result<Decoded> decoded = decode(token);
  if (!decoded) return decoded.error();
  std::optional<std::string_view> kid;
  if (const auto* v = decoded->header.if_contains("kid"); v != nullptr && v->is_string()) {
    // The view points into decoded->header, which therefore has to outlive the keyFor call. A
    // "kid" that is not a string is treated as missing.
    kid = std::string_view(v->get_string());
  }
  const std::size_t key = keys.keyFor(kid);
  Result<Claims> claims = check(token, *decoded, keys[key].pub, now_unix);
  if (!claims) return claims.error();
  return KeyedClaims{std::move(*claims), key};
}

// The first failure wins: a token both expired and not yet valid is reported as expired.
Error CheckTimeClaims(const Claims& claims, std::int64_t now_unix) {
  if (auto e = CheckTime(claims, "exp", true, ErrTokenExpired, now_unix)) return e;
  if (auto e = CheckTime(claims, "iat", false, ErrTokenUsedBeforeIssued, now_unix)) return e;
  return CheckTime(claims, "nbf", false, ErrTokenNotValidYet, now_unix);
}

}  // namespace quorvin::token
