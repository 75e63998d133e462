#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>

#include "lib/token/key_file.hpp"
#include "lib/token/key_pair.hpp"
#include "lib/token/mint_token.hpp"
#include "lib/token/token_errors.hpp"
#include "lib/token/verify_token.hpp"
#include "tests/token/shell.hpp"

namespace quorvin::token {
namespace {

std::string Hex(std::span<const unsigned char> bytes) {
  std::string out;
  char pair[3];
  for (unsigned char b : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", b);
    out += pair;
  }
  return out;
}

// Runs the PyJWT script; it verifies `token` itself and prints the tokens it forged.
std::map<std::string, std::string> ForgedByPyJWT(const KeyPair& key, const std::string& token,
                                                 std::int64_t now) {
  const std::string command = "/usr/bin/python3 " QUORVIN_TOKEN_TEST_DIR "/jwt_interop.py " +
                              Hex(key.seed()) + " " + token + " " + std::to_string(now);
  const std::string output = Shell(command);
  std::map<std::string, std::string> forged;
  std::istringstream lines(output);
  for (std::string name, text; std::getline(lines, name, '\t') && std::getline(lines, text);) {
    forged[name] = text;
  }
  return forged;
}

TEST(TokenInterop, PyJWTAcceptsMintedTokensAndItsForgeriesAreRefused) {
  const auto now = std::chrono::system_clock::now();
  const std::int64_t now_unix =
      std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  auto key = GenerateKeyPair();
  ASSERT_TRUE(key.ok());
  auto token = MintToken(std::string(64, 'c'), 7, std::string(64, 'd'), *key, now);
  ASSERT_TRUE(token.ok());

  const std::map<std::string, Error> want = {
      {"valid", {}},
      {"exp-absent", {}},  // the gate refuses it for the missing exp
      {"hs256-public-key", ErrTokenSignatureInvalid},
      {"none", ErrTokenSignatureInvalid},
      {"rs256", ErrTokenSignatureInvalid},
      {"es256", ErrTokenSignatureInvalid},
      {"other-ed25519", ErrTokenSignatureInvalid},
      {"expired-by-one-second", ErrTokenExpired},
      {"exp-string", ErrTokenInvalidClaims},
      {"exp-null", ErrTokenInvalidClaims},
      {"nbf-future", ErrTokenNotValidYet},
  };
  const auto forged = ForgedByPyJWT(*key, *token, now_unix);
  ASSERT_EQ(forged.size(), want.size());
  for (const auto& [name, reason] : want) {
    ASSERT_TRUE(forged.contains(name)) << name;
    auto result = VerifyToken(forged.at(name), key->pub, now_unix);
    if (!reason) {
      EXPECT_TRUE(result.ok()) << name << ": " << result.error().message();
    } else {
      ASSERT_FALSE(result.ok()) << name;
      EXPECT_TRUE(result.error().is(reason)) << name << ": " << result.error().message();
    }
  }
}

// A key file of three keys made by openssl; PyJWT checks the pass against the public key that
// openssl derives from the same file (its first key, the signer).
TEST(TokenInterop, PassesFromAKeyFileVerifyWithOpenSSLsPublicKey) {
  char dir[] = "/tmp/quorvin-interop-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string keys = std::string(dir) + "/keys.pem", pub = std::string(dir) + "/pub.pem";
  Shell("umask 077; for i in 1 2 3; do openssl genpkey -algorithm ed25519; done > " + keys +
        " && openssl pkey -in " + keys + " -pubout -out " + pub);
  auto set = ReadKeyFile(keys);
  ASSERT_TRUE(set) << set.error().message();
  ASSERT_EQ(set->size(), 3u);
  auto token = MintToken(std::string(64, 'c'), 7, std::string(64, 'd'), *set,
                         std::chrono::system_clock::now());
  ASSERT_TRUE(token);
  const std::string kid = set->kid(0);
  EXPECT_EQ(
      Shell("/usr/bin/python3 " QUORVIN_TOKEN_TEST_DIR "/jwt_keyfile.py " + pub + " " + *token),
      kid + " " + kid + "\n");
  Shell(std::string("rm -r ") + dir);
}

}  // namespace
}  // namespace quorvin::token
