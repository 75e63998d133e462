#pragma once
// IP addresses as the blocklist sees them: 16 bytes, IPv4 in its IPv4-mapped form.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvin::dnsbl {

using Address = std::array<std::uint8_t, 16>;

// Strict: IPv4 dotted decimal without leading zeros, or IPv6 in any text form (embedded IPv4
// included). No zone, port, brackets or surrounding space.
std::optional<Address> ParseAddr(std::string_view text);

// For tables keyed by address.
struct AddressHash {
  std::size_t operator()(const Address& address) const;
};

// True for an IPv4-mapped address (::ffff:a.b.c.d).
bool HasIPv4Form(const Address& address);

// The labels of the address in reversed order, as blocklists and reverse zones name it:
// "99.2.0.192" for 192.0.2.99, 32 nibble labels for IPv6. No trailing ".".
std::string Reverse(const Address& address);

}  // namespace quorvin::dnsbl
