// The option reader: arguments (split at NUL bytes) and environment values from the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.hpp"
#include "internal/options/flag_set.hpp"

using namespace quorvin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Views into the fuzzer's buffer, which stays valid for the whole call.
  std::vector<std::string_view> args;
  while (!input.empty()) {
    const std::size_t end = input.find('\0');
    // Without a NUL, npos as the length takes the rest of the input. The bytes a, NUL, NUL, b give
    // "a", "" and "b"; a NUL at the very end adds no empty argument.
    args.push_back(input.substr(0, end));
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }

  std::string bind, target;
  std::int64_t difficulty = 0;
  bool robots = false;
  options::FlagSet flags("quorvin");
  flags.String(&bind, "bind", ":8923", "network address to bind HTTP to");
  flags.String(&target, "target", "http://localhost:3923", "target to reverse proxy to");
  flags.Int(&difficulty, "difficulty", 4, "difficulty of the challenge");
  flags.Bool(&robots, "serve-robots-txt", false, "serve a robots.txt file");

  // The first argument, when there is one, is also every option's environment value.
  const std::string env = args.empty() ? std::string() : std::string(args.front());
  const Error envErr = flags.SetFromEnv([&](const char*) { return env.c_str(); });
  // An empty value must be accepted even for the number and the boolean, so only text that is not
  // empty may cause an error.
  if (envErr) FUZZ_CHECK(!env.empty());

  const options::ParseResult result = flags.Parse(args);
  // A parse that ends in anything but Ok must leave text to show the user.
  if (result.status != options::ParseStatus::Ok) FUZZ_CHECK(!result.output.empty());
  return 0;
}
