/*
 * Finds a token by its text, or verifies it and stores its claims at the front of a recency list.
 * The index keys are views of the strings inside the list nodes. An index entry is therefore
 * erased before its node.
 */
#include "lib/token/verified_tokens.hpp"

#include "lib/token/verify_token.hpp"

namespace quorvin::token {

Result<VerifiedPass> VerifiedTokens::Verify(std::string_view token, const KeySet& keys,
                                            std::int64_t now_unix) {
  if (auto it = index_.find(token); it != index_.end() && it->second->keys == keys.serial()) {
    // Relinks the node without copying it, so the stored iterator and key view stay valid.
    order_.splice(order_.begin(), order_, it->second);
    const VerifiedPass& pass = it->second->pass;
    if (Error e = CheckTimeClaims(*pass.claims, now_unix)) return e;
    return pass;
  }
  Result<KeyedClaims> verified = VerifyToken(token, keys, now_unix);
  if (!verified) return verified.error();
  VerifiedPass pass{std::make_shared<const Claims>(std::move(verified->claims)), verified->key};
  // Capacity 0 stores nothing, which also keeps back() below from meeting an empty list.
  if (capacity_ == 0) return pass;

  // A token seen before under another key set is replaced, not kept twice.
  if (auto it = index_.find(token); it != index_.end()) {
    // Saved first, since erasing from the index invalidates `it`.
    const Order::iterator stale = it->second;
    index_.erase(it);
    order_.erase(stale);
  } else if (index_.size() >= capacity_) {
    index_.erase(std::string_view(order_.back().token));
    order_.pop_back();
  }
  order_.push_front(Entry{std::string(token), keys.serial(), pass});
  index_.emplace(std::string_view(order_.front().token), order_.begin());
  return pass;
}

}  // namespace quorvin::token
