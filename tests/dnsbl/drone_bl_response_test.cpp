/*
 * Checks the text form of response codes: a code with a name gives that name, and one without
 * gives its number in parentheses after the type name, so an unlisted code can still be told from
 * the others.
 */
#include "lib/dnsbl/drone_bl_response.hpp"

#include <gtest/gtest.h>

namespace quorvin::dnsbl {
namespace {

TEST(DroneBLResponse, TextForm) {
  struct Case {
    int code;
    std::string_view text;
  } cases[] = {
      {0, "AllGood"},
      {1, "DroneBLResponse(1)"},
      {2, "DroneBLResponse(2)"},
      {3, "IRCDrone"},
      {4, "DroneBLResponse(4)"},
      {6, "UnknownSpambotOrDrone"},
      {17, "AutoDetectedBotIP"},
      {18, "DroneBLResponse(18)"},
      {100, "DroneBLResponse(100)"},
      {200, "DroneBLResponse(200)"},
      {254, "DroneBLResponse(254)"},
      {255, "Unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(String(static_cast<DroneBLResponse>(c.code)), c.text) << c.code;
  }
}

}  // namespace
}  // namespace quorvin::dnsbl
