/*
 * Hashes an address by its 16 raw bytes, and spells it as the reversed labels that open a
 * blocklist query name.
 */
#include "lib/dnsbl/address.hpp"

#include <functional>
#include <string_view>

namespace quorvin::dnsbl {

std::size_t AddressHash::operator()(const Address& address) const {
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(address.data()), address.size()));
}

std::string Reverse(const Address& address) {
  std::string out;
  if (HasIPv4Form(address)) {
    for (int i = 15; i >= 12; --i) {
      out += std::to_string(address[i]);
      if (i > 12) out += '.';
    }
    return out;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  // 32 nibbles and 31 dots make 63 characters; a byte of 0x1f gives "f.1", low nibble first.
  out.reserve(63);
  for (int i = 15; i >= 0; --i) {
    out += kHex[address[i] & 0xf];
    out += '.';
    out += kHex[address[i] >> 4];
    if (i > 0) out += '.';
  }
  return out;
}

}  // namespace quorvin::dnsbl
