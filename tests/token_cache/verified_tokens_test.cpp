/*
 * Checks a bounded memo of verified tokens by feeding it freshly minted ones and comparing the
 * outcomes and the claims pointers. Two results with the same claims pointer show that the second
 * came from the memo. The current time is passed in as seconds on every call, so expiry and early
 * use are tested without waiting. Each test makes its own keys and cache; only the issue time is
 * shared.
 */
#include "lib/token/verified_tokens.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "lib/token/mint_token.hpp"
#include "lib/token/token_errors.hpp"

namespace quorvin::token {
namespace {

const auto kIssued = std::chrono::system_clock::time_point(std::chrono::seconds(1743076800));
const std::int64_t kNow = 1743076800 + 10;

std::string Mint(const KeySet& key, std::int64_t nonce = 1) {
  return *MintToken(std::string(64, 'c'), nonce, std::string(64, 'd'), key, kIssued);
}

TEST(VerifiedTokens, SignatureOnceTimeClaimsEveryTime) {
  const KeySet key = *KeySet::Generate();
  const std::string token = Mint(key);
  VerifiedTokens cache(4);

  auto first = cache.Verify(token, key, kNow);
  ASSERT_TRUE(first);
  auto again = cache.Verify(token, key, kNow + 1);
  ASSERT_TRUE(again);
  EXPECT_EQ(first->claims.get(), again->claims.get());  // served from the memo, not parsed anew

  // One second past "exp" the memo must not hide the expiry.
  auto late = cache.Verify(token, key, 1743076800 + kTokenLifetimeSeconds + 1);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().is(ErrTokenExpired));
  // Before its issue: refused too, then accepted again.
  EXPECT_TRUE(cache.Verify(token, key, 1743076800 - 1).error().is(ErrTokenUsedBeforeIssued));
  EXPECT_TRUE(cache.Verify(token, key, kNow));
}

TEST(VerifiedTokens, FailuresAreNotKept) {
  const KeySet key = *KeySet::Generate();
  const KeySet other = *KeySet::Generate();
  std::string forged = Mint(key);
  char& inSignature = forged[forged.size() - 10];
  // Puts in a different character whatever was there: 'A' becomes 'B', and anything else becomes
  // 'A'.
  inSignature = inSignature == 'A' ? 'B' : 'A';
  VerifiedTokens cache(4);

  EXPECT_TRUE(cache.Verify(forged, key, kNow).error().is(ErrTokenSignatureInvalid));
  EXPECT_TRUE(cache.Verify("a.b", key, kNow).error().is(ErrTokenMalformed));
  EXPECT_EQ(cache.size(), 0u);

  // A token kept for one key is no pass under another.
  const std::string token = Mint(key);
  ASSERT_TRUE(cache.Verify(token, key, kNow));
  EXPECT_TRUE(cache.Verify(token, other, kNow).error().is(ErrTokenSignatureInvalid));
  EXPECT_TRUE(cache.Verify(token, key, kNow));
}

TEST(VerifiedTokens, BoundedLeastRecentlyUsedFirstOut) {
  const KeySet key = *KeySet::Generate();
  const std::string a = Mint(key, 1), b = Mint(key, 2), c = Mint(key, 3);
  VerifiedTokens cache(2);

  const auto kept = *cache.Verify(a, key, kNow);
  // Holding this result past the eviction keeps the old claims alive, so newly parsed ones cannot
  // reuse their address and the inequality below means something.
  const auto dropped = *cache.Verify(b, key, kNow);
  ASSERT_TRUE(cache.Verify(a, key, kNow));  // a is now the most recent
  ASSERT_TRUE(cache.Verify(c, key, kNow));  // evicts b
  EXPECT_EQ(cache.size(), 2u);
  // a must be looked up before b: with c newest, bringing b back first would evict a and this
  // pointer would differ. In this order b displaces c.
  EXPECT_EQ(cache.Verify(a, key, kNow)->claims.get(), kept.claims.get());
  EXPECT_NE(cache.Verify(b, key, kNow)->claims.get(), dropped.claims.get());
  EXPECT_EQ(cache.size(), 2u);
}

}  // namespace
}  // namespace quorvin::token
