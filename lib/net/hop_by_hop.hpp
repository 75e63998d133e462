#pragma once
// The fields of a message that concern only one hop: a fixed list, and those its Connection
// fields name. Connection cannot name away the fields that frame the message or that the
// proxy's side vouches for (Host, the client's address, the gate's X-Quorvin- annotations).
#include <boost/container/small_vector.hpp>
#include <string_view>
#include <unordered_set>

#include "lib/net/http.hpp"

namespace quorvin::net {

class HopByHop {
 public:
  // Holds views into `headers`, which must outlive it unchanged.
  explicit HopByHop(const Headers& headers);
  bool operator()(std::string_view name) const;

 private:
  struct FoldedHash {
    std::size_t operator()(std::string_view s) const;
  };
  struct FoldedEqual {
    bool operator()(std::string_view a, std::string_view b) const { return iequals(a, b); }
  };
  static constexpr std::size_t kFew = 8;

  void name(std::string_view token);

  // The named tokens: the first few in a list, all of them in a set once there are more, so
  // that a long Connection field costs one lookup per field rather than one per token.
  boost::container::small_vector<std::string_view, kFew> few_;
  std::unordered_set<std::string_view, FoldedHash, FoldedEqual> many_;
};

}  // namespace quorvin::net
