/*
 * Pins down that wrapping and joining change an error's text but not its identity, and that a
 * result holds either a value or an error.
 */
#include "lib/errors/errors.hpp"

#include <gtest/gtest.h>

namespace quorvin {
namespace {

TEST(Error, WrappingKeepsIdentityAndWritesContext) {
  const Error notFound = Error::New("not found");
  const Error wrapped = Error::Wrap("open policy", notFound);
  const Error joined = Error::Join({Error::New("first"), wrapped});

  EXPECT_EQ(wrapped.message(), "open policy: not found");
  EXPECT_EQ(joined.message(), "first\nopen policy: not found");
  EXPECT_TRUE(joined.is(notFound));
  EXPECT_FALSE(joined.is(Error::New("not found")));  // same text, other identity
  // An empty error converts to false and matches nothing, so asking it about an identity needs no
  // check first.
  EXPECT_FALSE(Error().is(notFound));
  EXPECT_FALSE(static_cast<bool>(Error()));
}

TEST(Result, HoldsValueOrError) {
  Result<int> good = 7;
  Result<int> bad = Error::New("boom");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "boom");
}

}  // namespace
}  // namespace quorvin
