#include "lib/utils/ip_address.hpp"

#include <arpa/inet.h>

#include <algorithm>

namespace quorvin::utils {
namespace {

constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

}  // namespace

std::optional<IPAddress> ParseAddr(std::string_view text, bool* writtenV4) {
  // inet_pton is strict in the ways that matter here (no leading zeros in IPv4 fields, no
  // zones, nothing around the address); it needs a terminated copy without inner NULs.
  char buffer[64];
  if (text.size() >= sizeof buffer || text.find('\0') != std::string_view::npos) return {};
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = '\0';

  // Every IPv6 text has a colon and no IPv4 text has one: one parse suffices.
  IPAddress address{};
  const bool v6 = text.find(':') != std::string_view::npos;
  if (v6) {
    if (inet_pton(AF_INET6, buffer, address.data()) != 1) return {};
  } else {
    if (inet_pton(AF_INET, buffer, &address[12]) != 1) return {};
    std::copy(std::begin(kMappedPrefix), std::end(kMappedPrefix), address.begin());
  }
  if (writtenV4) *writtenV4 = !v6;
  return address;
}

bool HasIPv4Form(const IPAddress& address) {
  return std::equal(std::begin(kMappedPrefix), std::end(kMappedPrefix), address.begin());
}

}  // namespace quorvin::utils
