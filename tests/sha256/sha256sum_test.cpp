/*
 * Compares SHA256sum with known digests in lowercase hexadecimal, from empty text up to a million
 * bytes.
 */
#include "lib/utils/sha256sum.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvin::utils {
namespace {

using namespace std::string_literals;

// The s suffix on the text with a NUL keeps its length of 3; as a plain literal it would end at
// the NUL and be empty.
TEST(SHA256sum, KnownDigests) {
  const struct {
    std::string text;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"amazonbot::::Amazonbot",
       "43d21d695d7e7ddf00a97868e9b04ab88f9c6013915531a76081d4f7422a7b96"},
      // Bytes after a NUL and high bytes count: the digest covers the whole view.
      {"\x00\xff\xfe"s, "d590f90f7944340fb253f0c59cb89fd41d4ec255ff246f524f8f7c94f0a233e5"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    const auto sum = SHA256sum(c.text);
    ASSERT_TRUE(sum.ok()) << sum.error().message();
    // Reports the size because the text can hold NUL bytes or be very long.
    EXPECT_EQ(*sum, c.hex) << "input of " << c.text.size() << " bytes";
  }
}

}  // namespace
}  // namespace quorvin::utils
