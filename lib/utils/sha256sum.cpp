/*
 * Hashes a byte range with OpenSSL's EVP interface and spells the digest in hex. Each call has its
 * own context, taken through init, update and final in that order.
 */
#include "lib/utils/sha256sum.hpp"

#include <openssl/evp.h>

#include <memory>

namespace quorvin::utils {

Result<std::string> SHA256sum(std::string_view text) {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Fetched once: looking the algorithm up costs as much as hashing a short text.
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  // Checked from left to right, so no digest step runs with a null context or algorithm.
  if (!ctx || sha256 == nullptr || EVP_DigestInit_ex(ctx.get(), sha256, nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), text.data(), text.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
    return Error::New("sha256: digest failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(std::size_t{length} * 2, '\0');
  for (std::size_t i = 0; i < length; ++i) {
    // The high nibble comes first: byte 0x0f gives "0f".
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0f];
  }
  return out;
}

}  // namespace quorvin::utils
