#pragma once
// Sets of IP networks written in CIDR notation, for rules over client addresses. IPv4 and IPv6
// are kept apart: an IPv4 network holds IPv4 clients, IPv4-mapped IPv6 ones ("::ffff:a.b.c.d")
// included, and an IPv6 network holds only the other IPv6 clients (so "::/0" is every IPv6
// client and no IPv4 one).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/utils/ip_address.hpp"

namespace quorvin::policy {

// A client address in 16 bytes, IPv4 in its IPv4-mapped form.
using Address = utils::IPAddress;

inline std::optional<Address> ParseAddress(std::string_view text) { return utils::ParseAddr(text); }

// One network: the first and last address it holds, within its family.
struct Network {
  bool v4 = false;
  unsigned __int128 first = 0, last = 0;  // IPv4 networks use the low 32 bits
};

// "192.0.2.0/24", "2001:db8::/32", "::ffff:192.0.2.0/120" (the same as 192.0.2.0/24), or one
// address standing for its own host network. The error is the reason, for a policy message:
// the text is no address, the prefix length is out of range, or bits are set past it.
Result<Network> ParseNetwork(std::string_view text);

// Answers whether an address lies in any of the networks, in logarithmic time: overlapping and
// adjacent networks are merged at construction into sorted disjoint ranges.
class Networks {
 public:
  explicit Networks(const std::vector<Network>& networks);
  bool Contains(const Address& address) const;

 private:
  using Range = std::pair<unsigned __int128, unsigned __int128>;
  static std::vector<Range> merged(std::vector<Range> ranges);
  static bool within(const std::vector<Range>& ranges, unsigned __int128 value);

  std::vector<Range> v4_, v6_;
};

}  // namespace quorvin::policy
