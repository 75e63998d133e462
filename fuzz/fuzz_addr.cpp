// The blocklist's address parser: any text a client puts in X-Real-Ip reaches it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.hpp"
#include "lib/dnsbl/address.hpp"

using namespace quorvin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto address = dnsbl::ParseAddr(text);
  if (!address) return 0;
  // Only address characters reach the DNS name.
  for (char c : text)
    FUZZ_CHECK(std::string_view("0123456789abcdefABCDEF:.").find(c) != std::string_view::npos);
  const std::string reversed = dnsbl::Reverse(*address);
  const std::size_t labels = std::count(reversed.begin(), reversed.end(), '.') + 1;
  FUZZ_CHECK(labels == (dnsbl::HasIPv4Form(*address) ? 4u : 32u));
  return 0;
}
