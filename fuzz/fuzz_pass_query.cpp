// The pass-challenge query: its parameters as the handler reads them, the number parsers, and
// the redirect target, which must never leave the site whatever "redir" holds.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz/check.hpp"
#include "lib/net/recorder.hpp"
#include "lib/utils/parse_float.hpp"
#include "lib/utils/parse_int.hpp"
#include "lib/utils/redirect_target.hpp"

using namespace quorvin;

namespace {

void checkRedirect(std::string_view redir) {
  const std::string target = utils::RedirectTarget(redir);
  FUZZ_CHECK(!target.empty() && target[0] == '/');
  // "//host" and "/\host" are read by browsers as another host.
  FUZZ_CHECK(target.size() < 2 || (target[1] != '/' && target[1] != '\\'));
  for (unsigned char c : target) FUZZ_CHECK(c > 0x20 && c < 0x7f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkRedirect(input);

  net::Request request;
  try {
    request = net::make_request("GET",
                                "/.vantral/x/cmd/quorvin/api/pass-challenge?" + std::string(input));
  } catch (const std::invalid_argument&) {
    return 0;
  }
  const std::string nonce = request.query_value("nonce");
  const std::string elapsed = request.query_value("elapsedTime");
  checkRedirect(request.query_value("redir"));
  request.query_value("response");

  auto parsedFloat = utils::ParseFloat(elapsed);
  if (parsedFloat.ok()) FUZZ_CHECK(!elapsed.empty());
  const utils::ParsedInt parsedInt = utils::ParseInt(nonce, 10);
  if (parsedInt.error == utils::NumError::None) {
    // The nonce is re-printed from the integer; reading that back gives the same number.
    const utils::ParsedInt again = utils::ParseInt(std::to_string(parsedInt.value), 10);
    FUZZ_CHECK(again.error == utils::NumError::None && again.value == parsedInt.value);
  }
  return 0;
}
