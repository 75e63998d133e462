#pragma once
#include <re2/re2.h>

#include <memory>
#include <string_view>

namespace quorvin::policy {

// Compiles a rule expression in RE2's Perl-like syntax: "." stops at line feeds, "^" and "$"
// anchor the whole text, matching is case-sensitive unless the expression says otherwise. The
// result keeps the source text (pattern()); check ok() and error() before use.
std::shared_ptr<const RE2> CompileRegex(std::string_view source);
// The options CompileRegex compiles with, for sets of rule expressions.
RE2::Options RegexOptions();

}  // namespace quorvin::policy
