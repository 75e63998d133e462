#pragma once

namespace quorvin::utils {

// A uniform integer from 0 to 99. Non-cryptographic, seeded unpredictably at start, safe to
// call from any number of threads at once.
int JitterDraw();

// True for the draws that skip the secondary screening of a pass: 11 to 99, 89 in 100.
inline bool SkipsScreening(int draw) { return draw > 10; }

// SkipsScreening of a fresh draw.
inline bool RandomJitter() { return SkipsScreening(JitterDraw()); }

}  // namespace quorvin::utils
