#pragma once
#include <string>
#include <string_view>

namespace quorvin::challenge {

// The make-challenge answer: {"challenge":"…","difficulty":N} and a line feed.
std::string MakeChallengeBody(std::string_view challenge, int difficulty);

}  // namespace quorvin::challenge
