// The policy document: decoding, validation and compilation, then evaluation of a compiled
// policy against texts taken from the same input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.hpp"
#include "lib/policy/check.hpp"
#include "lib/policy/parsed_config.hpp"

using namespace quorvin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto fromText = policy::ParseConfig(input, "fuzz.json");
  if (!fromText.ok()) return 0;
  const policy::ParsedConfig& parsed = fromText.value();
  FUZZ_CHECK(parsed.Bots.size() == parsed.orig.Bots.size());
  // Evaluate with the input itself as User-Agent and path: arbitrary bytes, invalid UTF-8 too.
  auto [result, bot] = policy::Check(parsed, input, input);
  FUZZ_CHECK((bot == nullptr) == (result.Name == "default/allow"));
  return 0;
}
