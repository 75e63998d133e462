// Which key verifies a token: the one its kid names, else the signer alone.
#include "lib/token/key_set.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "lib/token/base64url.hpp"
#include "lib/token/mint_token.hpp"
#include "lib/token/token_errors.hpp"
#include "lib/token/verify_token.hpp"
#include "tests/token/sign.hpp"

namespace quorvin::token {
namespace {

constexpr std::int64_t kNow = 1742472000;
const std::chrono::system_clock::time_point kNowPoint{std::chrono::seconds(kNow)};

KeySet Shared(const std::vector<const KeyPair*>& keys) {
  std::vector<KeyPair> copies;
  copies.reserve(keys.size());
  for (const KeyPair* k : keys) copies.push_back(*k);
  return KeySet::Shared(std::move(copies));
}

std::string Mint(const KeySet& keys) {
  return *MintToken(std::string(64, 'c'), 1, std::string(64, 'd'), keys, kNowPoint);
}

std::string Header(const std::string& token) {
  return Base64URLDecode(std::string_view(token).substr(0, token.find('.'))).value();
}

TEST(KeySet, OwnKeyMintsTheHeaderItAlwaysHad) {
  const KeySet own = *KeySet::Generate();
  EXPECT_EQ(Header(Mint(own)), R"({"alg":"EdDSA","typ":"JWT"})");
  EXPECT_EQ(VerifyToken(Mint(own), own, kNow)->key, 0u);
  EXPECT_EQ(own.kid(0), KeyID(own.signer().pub));
}

TEST(KeySet, AfterARotationOldPassesVerifyByTheirKid) {
  const KeyPair oldKey = *GenerateKeyPair(), newKey = *GenerateKeyPair();
  const KeySet before = Shared({&oldKey}), after = Shared({&newKey, &oldKey});
  const std::string oldPass = Mint(before), newPass = Mint(after);
  EXPECT_EQ(Header(oldPass), R"({"alg":"EdDSA","typ":"JWT","kid":")" + KeyID(oldKey.pub) + "\"}");
  EXPECT_EQ(Header(newPass), R"({"alg":"EdDSA","typ":"JWT","kid":")" + KeyID(newKey.pub) + "\"}");

  EXPECT_EQ(VerifyToken(oldPass, after, kNow)->key, 1u);
  EXPECT_EQ(VerifyToken(newPass, after, kNow)->key, 0u);
  // Once the old key is gone its passes are refused, and the new ones were never valid before.
  EXPECT_TRUE(VerifyToken(oldPass, Shared({&newKey}), kNow).error().is(ErrTokenSignatureInvalid));
  EXPECT_TRUE(VerifyToken(newPass, before, kNow).error().is(ErrTokenSignatureInvalid));
}

TEST(KeySet, WithoutAKnownKidOnlyTheSignerIsTried) {
  const KeyPair signer = *GenerateKeyPair(), older = *GenerateKeyPair();
  const KeySet keys = Shared({&signer, &older});
  struct Case {
    const char* name;
    std::string header;
    const KeyPair& by;
    bool valid;
  };
  const std::string unknown = R"({"alg":"EdDSA","kid":"0123456789abcdef"})";
  const std::string notText = R"({"alg":"EdDSA","kid":7})";
  const std::string older_kid = R"({"alg":"EdDSA","kid":")" + KeyID(older.pub) + "\"}";
  const Case cases[] = {
      {"no kid, signer", R"({"alg":"EdDSA"})", signer, true},
      {"no kid, older key", R"({"alg":"EdDSA"})", older, false},
      {"unknown kid, signer", unknown, signer, true},
      {"unknown kid, older key", unknown, older, false},
      {"kid not text, older key", notText, older, false},
      {"older kid, older key", older_kid, older, true},
      {"older kid, signed by the signer", older_kid, signer, false},
  };
  for (const Case& c : cases) {
    auto verified = VerifyToken(Sign(c.header, R"({"exp":0})", c.by), keys, kNow);
    EXPECT_EQ(verified.ok(), c.valid) << c.name;
    if (!c.valid) {
      EXPECT_TRUE(verified.error().is(ErrTokenSignatureInvalid)) << c.name;
    }
  }
}

}  // namespace
}  // namespace quorvin::token
