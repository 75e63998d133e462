#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>

#include "lib/token/base64url.hpp"
#include "lib/token/key_pair.hpp"
#include "lib/token/mint_token.hpp"
#include "lib/token/token_errors.hpp"
#include "lib/token/verify_token.hpp"
#include "tests/token/sign.hpp"

namespace quorvin::token {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kNow = 1742472000;  // 2025-03-20T12:00:00Z
const std::chrono::system_clock::time_point kNowPoint{std::chrono::seconds(kNow)};
const std::string kChallenge(64, 'c');
const std::string kResponse(64, 'd');

KeyPair Key() {
  auto key = GenerateKeyPair();
  EXPECT_TRUE(key.ok());
  return *key;
}

std::string ClaimsJSON(std::string_view time_claims) {
  return R"({"challenge":")" + kChallenge + R"(",)" + std::string(time_claims) +
         R"(,"nonce":12.9,"response":")" + kResponse + R"("})";
}

constexpr std::string_view kHeader = R"({"alg":"EdDSA","typ":"JWT"})";

TEST(MintToken, LayoutOfHeaderAndClaims) {
  const KeyPair key = Key();
  auto token = MintToken(kChallenge, -42, kResponse, key, kNowPoint + 900ms);
  ASSERT_TRUE(token.ok()) << token.error().message();
  // Only base64url characters and two dots: the cookie value is never quoted.
  EXPECT_EQ(
      token->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_."),
      std::string::npos);
  EXPECT_EQ(std::count(token->begin(), token->end(), '.'), 2);

  const auto dot = token->find('.');
  EXPECT_EQ(Base64URLDecode(token->substr(0, dot)), std::string(kHeader));
  const auto claims = Base64URLDecode(token->substr(dot + 1, token->rfind('.') - dot - 1));
  ASSERT_TRUE(claims);
  EXPECT_EQ(*claims, R"({"challenge":")" + kChallenge +
                         R"(","exp":1743076800,"iat":1742472000,)"
                         R"("nbf":1742471940,"nonce":-42,"response":")" +
                         kResponse + R"("})");

  auto verified = VerifyToken(*token, key.pub, kNow);
  ASSERT_TRUE(verified.ok()) << verified.error().message();
  EXPECT_EQ(verified->text("challenge"), kChallenge);
  EXPECT_EQ(verified->number("nonce"), -42.0);
  EXPECT_EQ(verified->text("response"), kResponse);
}

TEST(MintToken, AnotherProcessKeyRejectsIt) {
  auto token = MintToken(kChallenge, 1, kResponse, Key(), kNowPoint);
  ASSERT_TRUE(token.ok());
  EXPECT_TRUE(VerifyToken(*token, Key().pub, kNow).error().is(ErrTokenSignatureInvalid));
}

TEST(VerifyToken, TimeClaimsInWholeSeconds) {
  const KeyPair key = Key();
  const struct {
    std::string time_claims;
    Error want;  // no error: accepted
  } cases[] = {
      {R"("exp":1742472000,"iat":1742472000,"nbf":1742472000)", {}},
      {R"("exp":1742471999.9)", ErrTokenExpired},
      {R"("exp":1742471999)", ErrTokenExpired},
      {R"("exp":1742472000.7)", {}},
      {R"("exp":0,"iat":0,"nbf":0)", {}},
      {R"("iat":1742471000)", {}},  // exp absent: the gate refuses it later
      {R"("exp":"1743076800")", ErrTokenInvalidClaims},
      {R"("exp":null)", ErrTokenInvalidClaims},
      {R"("exp":true)", ErrTokenInvalidClaims},
      {R"("exp":1743076800,"iat":1742472001)", ErrTokenUsedBeforeIssued},
      {R"("exp":1743076800,"iat":"now")", ErrTokenInvalidClaims},
      {R"("exp":1743076800,"nbf":1742472001)", ErrTokenNotValidYet},
      {R"("exp":1743076800,"nbf":[])", ErrTokenInvalidClaims},
  };
  for (const auto& c : cases) {
    auto result = VerifyToken(Sign(kHeader, ClaimsJSON(c.time_claims), key), key.pub, kNow);
    if (!c.want) {
      EXPECT_TRUE(result.ok()) << c.time_claims << ": " << result.error().message();
    } else {
      ASSERT_FALSE(result.ok()) << c.time_claims;
      EXPECT_TRUE(result.error().is(c.want)) << c.time_claims << ": " << result.error().message();
      EXPECT_TRUE(result.error().is(ErrTokenInvalidClaims)) << c.time_claims;
    }
  }
}

TEST(VerifyToken, RejectsMalformedAndForeignTokens) {
  const KeyPair key = Key();
  const std::string good = Sign(kHeader, ClaimsJSON(R"("exp":1743076800)"), key);
  ASSERT_TRUE(VerifyToken(good, key.pub, kNow).ok());
  const auto dot = good.find('.');
  const auto last = good.rfind('.');
  const std::string header = good.substr(0, dot);
  const std::string payload = good.substr(dot + 1, last - dot - 1);
  const std::string signature = good.substr(last + 1);

  const struct {
    const char* name;
    std::string token;
    Error want;
  } cases[] = {
      {"empty", "", ErrTokenMalformed},
      {"two segments", header + '.' + payload, ErrTokenMalformed},
      {"four segments", good + ".x", ErrTokenMalformed},
      {"padded header", Base64URLEncode(R"({"alg":"EdDSA"})") + "=." + payload + '.' + signature,
       ErrTokenMalformed},
      {"padded signature", good + "==", ErrTokenMalformed},
      {"standard alphabet",
       header + '.' + payload + '.' + signature.substr(0, 10) + '+' + signature.substr(11),
       ErrTokenMalformed},
      {"header is an array", Sign(R"(["EdDSA"])", ClaimsJSON(R"("exp":0)"), key),
       ErrTokenMalformed},
      {"payload is null", Sign(kHeader, "null", key), ErrTokenMalformed},
      {"payload is not JSON", Sign(kHeader, "{\"exp\":", key), ErrTokenMalformed},
      {"alg none", Sign(R"({"alg":"none","typ":"JWT"})", ClaimsJSON(R"("exp":0)"), key),
       ErrTokenSignatureInvalid},
      {"alg HS256", Sign(R"({"alg":"HS256","typ":"JWT"})", ClaimsJSON(R"("exp":0)"), key),
       ErrTokenSignatureInvalid},
      {"alg in another case", Sign(R"({"alg":"eddsa"})", ClaimsJSON(R"("exp":0)"), key),
       ErrTokenSignatureInvalid},
      {"alg absent", Sign(R"({"typ":"JWT"})", ClaimsJSON(R"("exp":0)"), key),
       ErrTokenSignatureInvalid},
      {"unsigned", header + '.' + payload + '.', ErrTokenSignatureInvalid},
      {"short signature", header + '.' + payload + '.' + signature.substr(0, 84),
       ErrTokenSignatureInvalid},
      {"payload swapped",
       header + '.' + Base64URLEncode(ClaimsJSON(R"("exp":0)")) + '.' + signature,
       ErrTokenSignatureInvalid},
      {"another key", Sign(kHeader, ClaimsJSON(R"("exp":1743076800)"), Key()),
       ErrTokenSignatureInvalid},
  };
  for (const auto& c : cases) {
    auto result = VerifyToken(c.token, key.pub, kNow);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_TRUE(result.error().is(c.want)) << c.name << ": " << result.error().message();
  }
}

TEST(Base64URL, RoundTripsEveryLengthAndRejectsNonCanonicalText) {
  for (std::string bytes; bytes.size() < 6; bytes += '\xfb') {
    const std::string text = Base64URLEncode(bytes);
    EXPECT_EQ(text.find_first_of("+/="), std::string::npos);
    EXPECT_EQ(Base64URLDecode(text), bytes);
  }
  // RFC 4648's vectors, in the URL alphabet and without padding.
  const std::pair<std::string_view, std::string_view> known[] = {
      {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "-_8"}};
  for (const auto& [bytes, text] : known) EXPECT_EQ(Base64URLEncode(bytes), text) << text;
  for (const char* bad : {"A", "AB=", "A B", "AB.C", "_w==", "AB\n"}) {
    EXPECT_FALSE(Base64URLDecode(bad)) << bad;
  }
  EXPECT_FALSE(Base64URLDecode("_x")) << "trailing bits set";
}

}  // namespace
}  // namespace quorvin::token
