#pragma once
// Runs `promtool check metrics` over an exposition text.
#include <string>

namespace quorvin::metrics {

// What promtool objects to, one problem a line; empty when it accepts the text. The names of
// the gate's counters are fixed without a "_total" suffix, so that one naming hint is not
// counted as a problem.
std::string PromtoolProblems(const std::string& exposition);

}  // namespace quorvin::metrics
