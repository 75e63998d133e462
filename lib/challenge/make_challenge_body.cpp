/*
 * Assembles the JSON by hand in a fixed member order; Boost.JSON supplies the quotes and escapes
 * of the challenge.
 */
#include "lib/challenge/make_challenge_body.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

namespace quorvin::challenge {

std::string MakeChallengeBody(std::string_view challenge, int difficulty) {
  return "{\"challenge\":" + boost::json::serialize(boost::json::string(challenge)) +
         ",\"difficulty\":" + std::to_string(difficulty) + "}\n";
}

}  // namespace quorvin::challenge
