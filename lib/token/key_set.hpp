#pragma once
// The keys of a process: the first signs new pass tokens, every one verifies. A process that
// makes its own key has one; a key file may hold several, so that passes signed before a
// rotation stay valid. Immutable once made.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/token/key_pair.hpp"

namespace quorvin::token {

class KeySet {
 public:
  // One fresh key of this process alone; its tokens carry no "kid", as they always did.
  static Result<KeySet> Generate();
  // `keys` in the file's order (at least one); tokens name their key in a "kid" header.
  static KeySet Shared(std::vector<KeyPair> keys);

  const KeyPair& signer() const { return keys_.front(); }
  std::size_t size() const { return keys_.size(); }
  const KeyPair& operator[](std::size_t i) const { return keys_[i]; }
  const std::string& kid(std::size_t i) const { return kids_[i]; }

  // The key a token is checked against: the one its "kid" names, else the signer (index 0).
  std::size_t keyFor(std::optional<std::string_view> kid) const;
  // The encoded header segment of the tokens the signer mints.
  const std::string& tokenHeader() const { return header_; }
  // Distinct for every set made in this process; copies share it.
  std::uint64_t serial() const { return serial_; }

 private:
  KeySet(std::vector<KeyPair> keys, bool named);

  std::vector<KeyPair> keys_;
  std::vector<std::string> kids_;
  std::string header_;
  std::uint64_t serial_;
};

}  // namespace quorvin::token
