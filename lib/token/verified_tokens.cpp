#include "lib/token/verified_tokens.hpp"

#include "lib/token/verify_token.hpp"

namespace quorvin::token {

Result<std::shared_ptr<const Claims>> VerifiedTokens::Verify(std::string_view token,
                                                             const PublicKey& key,
                                                             std::int64_t now_unix) {
  if (auto it = index_.find(token); it != index_.end() && it->second->key.bytes == key.bytes) {
    order_.splice(order_.begin(), order_, it->second);
    const std::shared_ptr<const Claims>& claims = it->second->claims;
    if (Error e = CheckTimeClaims(*claims, now_unix)) return e;
    return claims;
  }
  Result<Claims> verified = VerifyToken(token, key, now_unix);
  if (!verified) return verified.error();
  auto claims = std::make_shared<const Claims>(std::move(*verified));
  if (capacity_ == 0) return claims;

  // A token seen before under another key is replaced, not kept twice.
  if (auto it = index_.find(token); it != index_.end()) {
    const Order::iterator stale = it->second;
    index_.erase(it);
    order_.erase(stale);
  } else if (index_.size() >= capacity_) {
    index_.erase(std::string_view(order_.back().token));
    order_.pop_back();
  }
  order_.push_front(Entry{std::string(token), key, claims});
  index_.emplace(std::string_view(order_.front().token), order_.begin());
  return claims;
}

}  // namespace quorvin::token
