/*
 * Builds the texts of all 256 possible codes at compile time, so that String only indexes a table
 * and the views it returns stay valid for the whole program. A code that nameOf knows gets its
 * name, and textOf spells any other as a number.
 */
#include "lib/dnsbl/drone_bl_response.hpp"

#include <array>
#include <cstddef>

namespace quorvin::dnsbl {
namespace {

struct Text {
  // The longest text is "UnknownSpambotOrDrone" with 21 characters; the numbered form needs at
  // most 20. A longer name that overran the array would stop the build, since kTexts is evaluated
  // at compile time.
  char chars[24] = {};
  std::size_t size = 0;

  constexpr void append(std::string_view s) {
    for (char c : s) chars[size++] = c;
  }
};

constexpr std::string_view nameOf(int code) {
  switch (static_cast<DroneBLResponse>(code)) {
    case DroneBLResponse::AllGood:
      return "AllGood";
    case DroneBLResponse::IRCDrone:
      return "IRCDrone";
    case DroneBLResponse::Bottler:
      return "Bottler";
    case DroneBLResponse::UnknownSpambotOrDrone:
      return "UnknownSpambotOrDrone";
    case DroneBLResponse::DDOSDrone:
      return "DDOSDrone";
    case DroneBLResponse::SOCKSProxy:
      return "SOCKSProxy";
    case DroneBLResponse::HTTPProxy:
      return "HTTPProxy";
    case DroneBLResponse::ProxyChain:
      return "ProxyChain";
    case DroneBLResponse::OpenProxy:
      return "OpenProxy";
    case DroneBLResponse::OpenDNSResolver:
      return "OpenDNSResolver";
    case DroneBLResponse::BruteForceAttackers:
      return "BruteForceAttackers";
    case DroneBLResponse::OpenWingateProxy:
      return "OpenWingateProxy";
    case DroneBLResponse::CompromisedRouter:
      return "CompromisedRouter";
    case DroneBLResponse::AutoRootingWorms:
      return "AutoRootingWorms";
    case DroneBLResponse::AutoDetectedBotIP:
      return "AutoDetectedBotIP";
    case DroneBLResponse::Unknown:
      return "Unknown";
  }
  // The empty name tells textOf to write the number instead.
  return {};
}

constexpr Text textOf(int code) {
  Text t;
  if (std::string_view name = nameOf(code); !name.empty()) {
    t.append(name);
    return t;
  }
  t.append("DroneBLResponse(");
  if (code >= 100) t.chars[t.size++] = static_cast<char>('0' + code / 100);
  // Tests the whole code, not the tens digit, so 105 keeps its middle zero: 1, 10 % 10 = 0, 5.
  if (code >= 10) t.chars[t.size++] = static_cast<char>('0' + code / 10 % 10);
  t.chars[t.size++] = static_cast<char>('0' + code % 10);
  t.append(")");
  return t;
}

constexpr std::array<Text, 256> makeTexts() {
  std::array<Text, 256> texts{};
  for (int code = 0; code < 256; ++code) texts[code] = textOf(code);
  return texts;
}

constexpr std::array<Text, 256> kTexts = makeTexts();

}  // namespace

std::string_view String(DroneBLResponse response) {
  const Text& t = kTexts[static_cast<std::uint8_t>(response)];
  return {t.chars, t.size};
}

}  // namespace quorvin::dnsbl
