#pragma once
// The fourth phase: admission, a pure and synchronous function of the request's facts, its
// classification, the screening answers, the clock reading and the jitter draw. It writes no
// log record and moves no metric; record_verdict.hpp does both from the verdict. The clock and
// the draw are asked for only when a pass is screened, so other requests pay for neither.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "lib/challenge/fingerprint.hpp"
#include "lib/gate/classification.hpp"
#include "lib/gate/request_facts.hpp"
#include "lib/gate/screening.hpp"
#include "lib/gate/verdict.hpp"
#include "lib/token/key_set.hpp"

namespace quorvin::gate {

class Admission {
 public:
  // `fingerprints` holds one per key of `keys`, in their order (challenge::FingerprintsOf).
  Admission(token::KeySet keys, std::vector<challenge::Fingerprint> fingerprints, int difficulty);

  // `clock()` gives the time; `draw()` a jitter draw from 0 to 99 (utils::JitterDraw), which
  // decides whether a valid pass goes through secondary screening.
  template <class Clock, class Draw>
  Verdict Admit(const RequestFacts& facts, const Classification& classified,
                const Screening& screening, Clock&& clock, Draw&& draw) const {
    Verdict v;
    if (decideWithoutPass(facts, classified, screening, v)) return v;
    return screenPass(facts, classified, clock(), draw());
  }

  // The challenge for the client these facts describe, at `now`, as the key `key` of the set
  // derives it: the signer (0) for new challenges, the key that signed a pass to re-check it.
  std::string ChallengeFor(const RequestFacts& facts, std::chrono::system_clock::time_point now,
                           std::size_t key = 0) const;

  int difficulty() const { return difficulty_; }

 private:
  // The verdict of the screening answers and the action alone, when they decide; false for the
  // CHALLENGE action, whose verdict depends on the pass.
  bool decideWithoutPass(const RequestFacts& facts, const Classification& classified,
                         const Screening& screening, Verdict& v) const;
  Verdict deny(const Classification& classified) const;
  Verdict screenPass(const RequestFacts& facts, const Classification& classified,
                     std::chrono::system_clock::time_point now, int draw) const;

  const token::KeySet keys_;
  const std::vector<challenge::Fingerprint> fingerprints_;
  const int difficulty_;
};

}  // namespace quorvin::gate
