/*
 * Turns CIDR text into numeric ranges and tests addresses against them. ParseNetwork reduces a
 * text to its first and last value, the Networks constructor splits those by family, and merged()
 * joins ranges that touch. Contains picks the family with the same IPv4-form test as ParseNetwork,
 * so an address and its network meet in one list. within() then reads a single range, which is
 * enough only because the merged ranges are sorted and disjoint.
 */
#include "lib/policy/networks.hpp"

#include <algorithm>
#include <charconv>

namespace quorvin::policy {
namespace {

unsigned __int128 valueOf(const Address& a, std::size_t from) {
  unsigned __int128 v = 0;
  for (std::size_t i = from; i < a.size(); ++i) v = v << 8 | a[i];
  return v;
}

// All ones in the low `bits` bits.
unsigned __int128 lowBits(int bits) {
  // Shifting a 128-bit value by 128 is undefined, so the full width needs its own case.
  return bits >= 128 ? ~static_cast<unsigned __int128>(0)
                     : (static_cast<unsigned __int128>(1) << bits) - 1;
}

}  // namespace

Result<Network> ParseNetwork(std::string_view text) {
  const std::size_t slash = text.find('/');
  bool writtenV4 = false;
  const std::optional<Address> address = utils::ParseAddr(text.substr(0, slash), &writtenV4);
  if (!address) return Error::New("not an IP address");
  int length = writtenV4 ? 32 : 128;
  if (slash != std::string_view::npos) {
    const std::string_view digits = text.substr(slash + 1);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
    const bool plain =
        !digits.empty() && digits.size() <= 3 && (digits.size() == 1 || digits[0] != '0');
    if (ec != std::errc() || end != digits.data() + digits.size() || !plain || length < 0 ||
        length > (writtenV4 ? 32 : 128)) {
      return Error::New("prefix length out of range");
    }
  }
  // An IPv4-mapped network at least as long as the mapping prefix is that IPv4 network.
  const bool v4 = writtenV4 || (utils::HasIPv4Form(*address) && length >= 96);
  // Counts the length within the IPv4 part: /120 becomes /24, leaving 8 host bits.
  if (v4 && !writtenV4) length -= 96;
  const int width = v4 ? 32 : 128;
  const unsigned __int128 value = valueOf(*address, v4 ? 12 : 0);
  const unsigned __int128 host = lowBits(width - length);
  if ((value & host) != 0) return Error::New("bits set after the prefix length");
  return Network{v4, value, value | host};
}

Networks::Networks(const std::vector<Network>& networks) {
  std::vector<Range> v4, v6;
  for (const Network& n : networks) (n.v4 ? v4 : v6).emplace_back(n.first, n.last);
  v4_ = merged(std::move(v4));
  v6_ = merged(std::move(v6));
}

std::vector<Networks::Range> Networks::merged(std::vector<Range> ranges) {
  // In start order, a range starting at 0 can only follow another starting at 0, so the overlap
  // test accepts it before `r.first - 1` could wrap.
  std::sort(ranges.begin(), ranges.end());
  std::vector<Range> out;
  for (const Range& r : ranges) {
    // Overlapping or adjacent (the previous range ends just before this one starts).
    if (!out.empty() && (r.first <= out.back().second || r.first - 1 == out.back().second)) {
      out.back().second = std::max(out.back().second, r.second);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

bool Networks::within(const std::vector<Range>& ranges, unsigned __int128 value) {
  // The last range starting at or before the value holds it, if any does.
  auto it = std::upper_bound(ranges.begin(), ranges.end(), value,
                             [](unsigned __int128 v, const Range& r) { return v < r.first; });
  // With ranges 10-20 and 30-40, the value 25 lands on 30-40, steps back to 10-20 and fails on its
  // end.
  return it != ranges.begin() && value <= std::prev(it)->second;
}

bool Networks::Contains(const Address& address) const {
  if (utils::HasIPv4Form(address)) return within(v4_, valueOf(address, 12));
  return within(v6_, valueOf(address, 0));
}

}  // namespace quorvin::policy
