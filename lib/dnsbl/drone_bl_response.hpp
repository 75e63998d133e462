#pragma once
// DroneBL's answer codes: the last octet of a listed address names its listing class.
#include <cstdint>
#include <string_view>

namespace quorvin::dnsbl {

enum class DroneBLResponse : std::uint8_t {
  AllGood = 0,  // not listed
  IRCDrone = 3,
  Bottler = 5,
  UnknownSpambotOrDrone = 6,
  DDOSDrone = 7,
  SOCKSProxy = 8,
  HTTPProxy = 9,
  ProxyChain = 10,
  OpenProxy = 11,
  OpenDNSResolver = 12,
  BruteForceAttackers = 13,
  OpenWingateProxy = 14,
  CompromisedRouter = 15,
  AutoRootingWorms = 16,
  AutoDetectedBotIP = 17,
  Unknown = 255,  // the lookup failed
};

// The name of a named code, "DroneBLResponse(n)" for any other; static storage, no allocation.
std::string_view String(DroneBLResponse response);

}  // namespace quorvin::dnsbl
