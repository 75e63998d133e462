#pragma once
#include <re2/re2.h>

#include <memory>
#include <string>
#include <string_view>

#include "lib/errors/errors.hpp"
#include "lib/policy/rule.hpp"

namespace quorvin::policy {

// One compiled rule. The expressions keep their source text as written (pattern()); either may
// be none. Compiled expressions are safe to match from many threads at once.
class Bot {
 public:
  Bot(std::string name, std::shared_ptr<const RE2> userAgent, std::shared_ptr<const RE2> path,
      Rule action);

  std::string Name;
  std::shared_ptr<const RE2> UserAgent;
  std::shared_ptr<const RE2> Path;
  Rule Action;

  // The rule's checksum: SHA-256 in lowercase hex of "name::path source::user agent source",
  // a missing expression giving the empty text. The action is not part of it.
  Result<std::string> Hash() const;

  // "bot/" + Name, made once so that evaluation does not allocate. Fixed at construction.
  std::string_view checkName() const { return checkName_; }

 private:
  std::string checkName_;
};

}  // namespace quorvin::policy
