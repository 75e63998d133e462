// The pass cookie and token: Cookie headers as a client sends them, then the strict token
// reader. Nobody without the server's key can make a token that verifies, so any success on
// fuzzer-made text is a forgery. The second mode signs fuzzer-made header and payload JSON with
// the key, to reach the claim checks behind the signature.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.hpp"
#include "lib/net/cookie.hpp"
#include "lib/net/http.hpp"
#include "lib/token/base64url.hpp"
#include "lib/token/key_pair.hpp"
#include "lib/token/verify_token.hpp"

using namespace quorvin;

namespace {

constexpr std::int64_t kNow = 1742900000;  // a fixed clock keeps runs reproducible

const token::KeyPair& serverKey() {
  static const token::KeyPair key = *token::GenerateKeyPair();
  return key;
}

std::string sign(std::string_view headerJson, std::string_view payloadJson) {
  std::string text = token::Base64URLEncode(headerJson) + "." + token::Base64URLEncode(payloadJson);
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size(), serverKey().secret.data());
  return text + "." + token::Base64URLEncode({reinterpret_cast<const char*>(sig), sizeof sig});
}

void cookieHeaders(std::string_view input) {
  // Each line is one Cookie header.
  net::Headers headers;
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    headers.add("Cookie", std::string(input.substr(0, end)));
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  auto value = net::FindCookie(headers, "vantral-x-cmd-quorvin-auth");
  if (!value) return;
  for (unsigned char c : *value)
    FUZZ_CHECK(c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\');
  FUZZ_CHECK(!token::VerifyToken(*value, serverKey().pub, kNow).ok());
}

void signedClaims(std::string_view input) {
  const std::size_t cut = input.find('\n');
  if (cut == std::string_view::npos) return;
  const std::string tokenText = sign(input.substr(0, cut), input.substr(cut + 1));
  auto claims = token::VerifyToken(tokenText, serverKey().pub, kNow);
  if (claims.ok()) {
    // A token that verifies carries numeric time claims or none.
    for (const char* name : {"exp", "iat", "nbf"}) {
      if (const auto* v = claims->find(name)) FUZZ_CHECK(v->is_number());
    }
  }
  token::PublicKey other = serverKey().pub;
  other.bytes[0] ^= 1;
  FUZZ_CHECK(!token::VerifyToken(tokenText, other, kNow).ok());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    signedClaims(input);
  } else {
    cookieHeaders(input);
  }
  return 0;
}
