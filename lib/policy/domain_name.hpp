#pragma once
// The DNS names that verified crawler rules trust, and the test of a reverse-resolved name
// against them.
#include <string>
#include <string_view>
#include <vector>

namespace quorvin::policy {

// A DNS host name: labels of 1 to 63 letters, digits and hyphens, no label starting or ending
// with a hyphen, at most 253 characters, one trailing dot allowed.
bool IsDomainName(std::string_view text);

// The name in lower case without its trailing dot, the form rules keep their domains in.
std::string CanonicalDomain(std::string_view name);

// True when `name` (any letter case, trailing dot or not) equals one of the canonical
// `domains` or ends in "." followed by one: "crawl-1.googlebot.com" is in "googlebot.com",
// "evilgooglebot.com" and "googlebot.com.evil.example" are not.
bool InDomains(std::string_view name, const std::vector<std::string>& domains);

}  // namespace quorvin::policy
