#pragma once
// The Ed25519 private key inside a PKCS#8 structure (RFC 5958, RFC 8410), as
// `openssl genpkey -algorithm ed25519` writes it: DER, version 0 or 1, the optional public key
// of version 1 included.
#include <optional>
#include <span>

#include "lib/errors/errors.hpp"

namespace quorvin::token {

struct Ed25519Private {
  std::span<const unsigned char, 32> seed;                // views into the DER
  std::optional<std::span<const unsigned char, 32>> pub;  // when the structure carries it
};

// Refuses other algorithms by name ("an RSA key, not Ed25519") and anything that is not this
// structure to the last byte.
Result<Ed25519Private> ReadPKCS8Ed25519(std::span<const unsigned char> der);

}  // namespace quorvin::token
