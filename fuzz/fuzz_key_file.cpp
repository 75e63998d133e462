// The key file reader: PEM text as an operator's file holds it, and the PKCS#8 DER inside it
// reached directly (random text seldom decodes from base64 into a structure worth reading).
// Whatever it accepts must be keys that sign and verify, and every view must stay inside the
// input.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "fuzz/check.hpp"
#include "lib/token/key_file.hpp"
#include "lib/token/mint_token.hpp"
#include "lib/token/pkcs8.hpp"
#include "lib/token/verify_token.hpp"

using namespace quorvin;

namespace {

constexpr std::int64_t kNow = 1742900000;

void keyText(std::string_view text) {
  Result<token::KeySet> keys = token::ReadKeys(text);
  if (!keys) return;
  FUZZ_CHECK(keys->size() >= 1);
  for (std::size_t i = 0; i < keys->size(); ++i) FUZZ_CHECK(keys->kid(i).size() == 16);
  auto pass = token::MintToken("c", 1, "r", *keys,
                               std::chrono::system_clock::time_point(std::chrono::seconds(kNow)));
  FUZZ_CHECK(pass.ok());
  auto verified = token::VerifyToken(*pass, *keys, kNow);
  FUZZ_CHECK(verified.ok() && verified->key == 0);
}

bool inside(std::span<const unsigned char> part, std::span<const unsigned char> whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

void der(std::span<const unsigned char> bytes) {
  Result<token::Ed25519Private> key = token::ReadPKCS8Ed25519(bytes);
  if (!key) return;
  FUZZ_CHECK(inside(key->seed, bytes));
  if (const auto& pub = key->pub) FUZZ_CHECK(inside(*pub, bytes));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    der({data + 1, size - 1});
  } else {
    keyText({reinterpret_cast<const char*>(data) + 1, size - 1});
  }
  return 0;
}
