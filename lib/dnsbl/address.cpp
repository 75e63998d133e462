#include "lib/dnsbl/address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace quorvin::dnsbl {

std::optional<Address> ParseAddr(std::string_view text) {
  // inet_pton is strict in the ways that matter here (no leading zeros in IPv4 fields, no
  // zones, nothing around the address); it needs a terminated copy without inner NULs.
  char buffer[64];
  if (text.size() >= sizeof buffer || text.find('\0') != std::string_view::npos) return {};
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = '\0';

  Address address{};
  if (inet_pton(AF_INET6, buffer, address.data()) == 1) return address;
  in_addr v4;
  if (inet_pton(AF_INET, buffer, &v4) != 1) return {};
  address[10] = address[11] = 0xff;
  std::memcpy(&address[12], &v4, 4);
  return address;
}

std::size_t AddressHash::operator()(const Address& address) const {
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(address.data()), address.size()));
}

bool HasIPv4Form(const Address& address) {
  static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::equal(std::begin(kMappedPrefix), std::end(kMappedPrefix), address.begin());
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
