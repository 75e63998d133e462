#pragma once
#include <string>
#include <string_view>

namespace quorvin::policy {

// The text as rule expressions see it: every byte that is not part of valid UTF-8 stands for
// U+FFFD, so that "." and negated classes match it like any other character instead of letting
// a stray byte slip past a rule. Returns `text` itself when it is valid UTF-8 (nothing copied);
// otherwise writes the repaired text into `scratch` and returns a view of it.
std::string_view ValidUTF8(std::string_view text, std::string& scratch);

}  // namespace quorvin::policy
