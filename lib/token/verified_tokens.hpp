#pragma once
// A bounded memo of pass tokens whose signature verified. The same token text always verifies
// the same way against the same key set, so Ed25519 runs once per distinct token (however
// many keys the set holds: the memo remembers which one verified it); the time claims
// are still checked on every call. Tokens that fail are never kept. Not thread-safe: keep one
// per thread.
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lib/errors/errors.hpp"
#include "lib/token/claims.hpp"
#include "lib/token/key_set.hpp"

namespace quorvin::token {

// The claims of a verified token, shared with the memo, and the index of its key in the set.
struct VerifiedPass {
  std::shared_ptr<const Claims> claims;
  std::size_t key;
};

class VerifiedTokens {
 public:
  explicit VerifiedTokens(std::size_t capacity) : capacity_(capacity) {}

  // The result VerifyToken(token, keys, now_unix) would give, with the claims shared.
  Result<VerifiedPass> Verify(std::string_view token, const KeySet& keys, std::int64_t now_unix);

  std::size_t size() const { return index_.size(); }

 private:
  struct Entry {
    std::string token;
    std::uint64_t keys;  // the serial of the set that verified it
    VerifiedPass pass;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Order = std::list<Entry>;  // most recently used first

  std::size_t capacity_;
  Order order_;
  std::unordered_map<std::string_view, Order::iterator, Hash, std::equal_to<>> index_;
};

}  // namespace quorvin::token
