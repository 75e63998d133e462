#pragma once
// A challenge: SHA-256 of a description that binds the client's identifying headers, the week
// window, the server's key and the difficulty. Derived afresh wherever needed, never stored.
#include <chrono>
#include <string>
#include <string_view>

#include "lib/challenge/fingerprint.hpp"

namespace quorvin::challenge {

// "Accept-Language=%s,X-Real-IP=%s,User-Agent=%s,WeekTime=%s,Fingerprint=%x,Difficulty=%d",
// the header values inserted unchanged.
std::string ChallengeDescription(std::string_view accept_language, std::string_view x_real_ip,
                                 std::string_view user_agent,
                                 std::chrono::system_clock::time_point now, const Fingerprint& fp,
                                 int difficulty);

// 64 lowercase hexadecimal digits; empty only if hashing failed, which SHA-256 does not.
std::string ChallengeFor(std::string_view accept_language, std::string_view x_real_ip,
                         std::string_view user_agent, std::chrono::system_clock::time_point now,
                         const Fingerprint& fp, int difficulty);

}  // namespace quorvin::challenge
