#pragma once

namespace quorvin::utils {

// True for 89 draws in 100: a uniform integer from 0 to 99 greater than 10. Non-cryptographic,
// seeded unpredictably at start, safe to call from any number of threads at once.
bool RandomJitter();

}  // namespace quorvin::utils
