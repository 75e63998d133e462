#pragma once
// IP addresses as the blocklist sees them: 16 bytes, IPv4 in its IPv4-mapped form.
#include <cstddef>
#include <string>

#include "lib/utils/ip_address.hpp"

namespace quorvin::dnsbl {

using Address = utils::IPAddress;
using utils::HasIPv4Form;
using utils::ParseAddr;

// For tables keyed by address.
struct AddressHash {
  std::size_t operator()(const Address& address) const;
};

// The labels of the address in reversed order, as blocklists and reverse zones name it:
// "99.2.0.192" for 192.0.2.99, 32 nibble labels for IPv6. No trailing ".".
std::string Reverse(const Address& address);

}  // namespace quorvin::dnsbl
