/*
 * Builds a key set, computing the key names and the token header once so that minting and lookup
 * only read them.
 */
#include "lib/token/key_set.hpp"

#include <atomic>

#include "lib/token/base64url.hpp"

namespace quorvin::token {

namespace {
// Atomic, so sets made on several threads still get different numbers; the first gets 1.
std::atomic<std::uint64_t> lastSerial{0};
}

KeySet::KeySet(std::vector<KeyPair> keys, bool named)
    : keys_(std::move(keys)), serial_(++lastSerial) {
  // The names must come before the header, which uses the first of them when `named` is set.
  for (const KeyPair& key : keys_) kids_.push_back(KeyID(key.pub));
  header_ = Base64URLEncode(named ? R"({"alg":"EdDSA","typ":"JWT","kid":")" + kids_.front() + "\"}"
                                  : std::string(R"({"alg":"EdDSA","typ":"JWT"})"));
}

Result<KeySet> KeySet::Generate() {
  Result<KeyPair> key = GenerateKeyPair();
  if (!key) return key.error();
  std::vector<KeyPair> keys;
  keys.push_back(std::move(*key));
  return KeySet(std::move(keys), false);
}

KeySet KeySet::Shared(std::vector<KeyPair> keys) { return KeySet(std::move(keys), true); }

std::size_t KeySet::keyFor(std::optional<std::string_view> kid) const {
  if (!kid) return 0;
  for (std::size_t i = 0; i < kids_.size(); ++i) {
    if (kids_[i] == *kid) return i;
  }
  return 0;
}

}  // namespace quorvin::token
