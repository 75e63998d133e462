#include "lib/policy/regex.hpp"

namespace quorvin::policy {

RE2::Options RegexOptions() {
  // The defaults are the Perl-like flavour (never_nl and dot_nl off, ^/$ at the text's ends);
  // the engine's own logging of bad expressions is unwanted: validation reports them.
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(kRegexMemory);
  return options;
}

std::shared_ptr<const RE2> CompileRegex(std::string_view source) {
  return std::make_shared<const RE2>(re2::StringPiece(source.data(), source.size()),
                                     RegexOptions());
}

}  // namespace quorvin::policy
