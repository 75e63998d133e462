/*
 * Derives proof-of-work answers and checks their leading zeros.
 */
#include "lib/challenge/answer.hpp"

#include "lib/utils/sha256sum.hpp"

namespace quorvin::challenge {

Result<std::string> ExpectedAnswer(std::string_view challenge, std::int64_t nonce) {
  std::string text(challenge);
  text += std::to_string(nonce);
  return utils::SHA256sum(text);
}

bool MeetsDifficulty(std::string_view answer, int difficulty) {
  if (difficulty <= 0) return true;
  if (answer.size() < static_cast<std::size_t>(difficulty)) return false;
  // "00a1" gives 2, enough for difficulty 2 but not 3. All zeros give npos, which passes only
  // because the length was checked above.
  return answer.find_first_not_of('0') >= static_cast<std::size_t>(difficulty);
}

}  // namespace quorvin::challenge
