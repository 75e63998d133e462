#pragma once
#include <re2/re2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/policy/networks.hpp"
#include "lib/policy/rule.hpp"

namespace quorvin::policy {

// One compiled rule. The expressions keep their source text as written (pattern()); either may
// be none. Compiled expressions are safe to match from many threads at once.
//
// A rule applies when an expression matches (or it has none), the client address lies in its
// networks (when it has some), and the address proves to belong to one of its verified domains
// (when it has some; proven by the gate, which resolves names).
class Bot {
 public:
  Bot(std::string name, std::shared_ptr<const RE2> userAgent, std::shared_ptr<const RE2> path,
      Rule action);

  std::string Name;
  std::shared_ptr<const RE2> UserAgent;
  std::shared_ptr<const RE2> Path;
  Rule Action;
  std::optional<Networks> RemoteAddresses;
  std::vector<std::string> VerifiedDomains;  // canonical (CanonicalDomain)

  // The conditions that need no name lookups: an expression matches, or the rule has none, and
  // the address lies in the networks, when the rule has networks. Texts are already valid UTF-8.
  bool MatchesExpressions(std::string_view userAgent, std::string_view path) const;
  bool AdmitsAddress(const std::optional<Address>& address) const;
  bool NeedsVerification() const { return !VerifiedDomains.empty(); }

  // The rule's checksum: SHA-256 in lowercase hex of "name::path source::user agent source",
  // a missing expression giving the empty text. Neither the action nor the address conditions
  // are part of it.
  Result<std::string> Hash() const;

  // "bot/" + Name, made once so that evaluation does not allocate. Fixed at construction.
  std::string_view checkName() const { return checkName_; }

 private:
  std::string checkName_;
};

}  // namespace quorvin::policy
