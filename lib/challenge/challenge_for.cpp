/*
 * Builds the description text of a challenge and hashes it; the same inputs within one week window
 * give the same challenge.
 */
#include "lib/challenge/challenge_for.hpp"

#include "lib/challenge/week_time.hpp"
#include "lib/utils/sha256sum.hpp"

namespace quorvin::challenge {

std::string ChallengeDescription(std::string_view accept_language, std::string_view x_real_ip,
                                 std::string_view user_agent,
                                 std::chrono::system_clock::time_point now, const Fingerprint& fp,
                                 int difficulty) {
  // These exact bytes are hashed, so changing a label, the order or a number's format changes the
  // challenges, and answers to earlier ones stop matching.
  std::string out;
  // The labels take 74 bytes, the week 20 and the fingerprint 64, which leaves 2 of the 160 for
  // the difficulty; a longer one merely lets the string grow.
  out.reserve(160 + accept_language.size() + x_real_ip.size() + user_agent.size());
  out.append("Accept-Language=").append(accept_language);
  out.append(",X-Real-IP=").append(x_real_ip);
  out.append(",User-Agent=").append(user_agent);
  out.append(",WeekTime=").append(WeekTime(now));
  out.append(",Fingerprint=").append(fp.hex);
  out.append(",Difficulty=").append(std::to_string(difficulty));
  return out;
}

std::string ChallengeFor(std::string_view accept_language, std::string_view x_real_ip,
                         std::string_view user_agent, std::chrono::system_clock::time_point now,
                         const Fingerprint& fp, int difficulty) {
  auto digest = utils::SHA256sum(
      ChallengeDescription(accept_language, x_real_ip, user_agent, now, fp, difficulty));
  return digest ? std::move(*digest) : std::string();
}

}  // namespace quorvin::challenge
