#pragma once
#include <re2/re2.h>

#include <cstdint>
#include <memory>
#include <string_view>

namespace quorvin::policy {

// Compiles a rule expression in RE2's Perl-like syntax: "." stops at line feeds, "^" and "$"
// anchor the whole text, matching is case-sensitive unless the expression says otherwise. The
// result keeps the source text (pattern()); check ok() and error() before use.
std::shared_ptr<const RE2> CompileRegex(std::string_view source);
// The memory budget of each compiled expression and set, taken as matching needs it: the state
// cache of the automaton that matches in one pass. Literals, alternations, anchors and classes
// under "*" (the rules of the built-in policy and the cookbook) need a few states and stay on
// that automaton for any text, 1 MiB User-Agents and paths included. An expression whose
// automaton needs a state per combination of recent characters (a counted class after a
// literal, such as "a[ab]{20}c") outgrows any budget on a hostile text: the engine then starts
// the cache over and over, or falls back to a slower scan, about a second per MiB either way;
// a larger budget only makes each start-over costlier.
inline constexpr std::int64_t kRegexMemory = std::int64_t{8} << 20;

// The options CompileRegex compiles with, for sets of rule expressions.
RE2::Options RegexOptions();

}  // namespace quorvin::policy
