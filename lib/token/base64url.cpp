/*
 * Turns bytes into unpadded base64url text and back: encoding walks a table and takes any bytes,
 * while decoding leaves the checking to libsodium and gives no value for bad text.
 */
#include "lib/token/base64url.hpp"

#include <sodium.h>

#include <cstdint>

namespace quorvin::token {

namespace {
constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
}

// A plain table encoder: token segments hold nothing secret (the signature and claims go to the
// client as they are), and libsodium's constant-time encoder costs ten times as much.
std::string Base64URLEncode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t whole = bytes.size() / 3 * 3, rest = bytes.size() - whole;
  // Sized exactly, a rest of one byte taking two characters and a rest of two taking three: 5
  // bytes give whole = 3 and rest = 2, so 4 + 3 = 7 characters.
  std::string out(whole / 3 * 4 + (rest == 0 ? 0 : rest + 1), '\0');
  char* o = out.data();
  for (std::size_t i = 0; i < whole; i += 3) {
    const std::uint32_t v = std::uint32_t(in[i]) << 16 | std::uint32_t(in[i + 1]) << 8 | in[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  if (rest > 0) {
    const std::uint32_t v =
        std::uint32_t(in[whole]) << 16 | (rest == 2 ? std::uint32_t(in[whole + 1]) << 8 : 0);
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    if (rest == 2) *o = kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::optional<std::string> Base64URLDecode(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first foreign character and still reports
  // success, so it is the comparison with the text's end that rejects "QUJD!".
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, kVariant) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

}  // namespace quorvin::token
