#pragma once
// IP addresses in 16 bytes, IPv4 in its IPv4-mapped form (::ffff:a.b.c.d), as the blocklist and
// the rules over client networks both read them.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvin::utils {

using IPAddress = std::array<std::uint8_t, 16>;

// Strict: IPv4 dotted decimal without leading zeros, or IPv6 in any text form (embedded IPv4
// included). No zone, port, brackets or surrounding space. `writtenV4`, when given, tells
// whether the text was IPv4 dotted decimal.
std::optional<IPAddress> ParseAddr(std::string_view text, bool* writtenV4 = nullptr);

// True for an IPv4-mapped address (::ffff:a.b.c.d).
bool HasIPv4Form(const IPAddress& address);

}  // namespace quorvin::utils
