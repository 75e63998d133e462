#pragma once
// The proof-of-work answer to a challenge: the hex SHA-256 of the challenge followed by the
// nonce in decimal, which must begin with as many "0" digits as the difficulty asks.
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/errors/errors.hpp"

namespace quorvin::challenge {

// SHA256sum(challenge + nonce in decimal): the nonce is printed from the integer, so a sign or
// leading zeros in the text a client sent do not change what is hashed.
Result<std::string> ExpectedAnswer(std::string_view challenge, std::int64_t nonce);

// True when `answer` begins with `difficulty` "0" characters; every answer meets a difficulty
// of zero or below.
bool MeetsDifficulty(std::string_view answer, int difficulty);

}  // namespace quorvin::challenge
