/*
 * Checks, normalises and compares DNS names using ASCII rules only. All three public functions
 * first drop one trailing dot, so "example.com." and "example.com" are treated alike.
 */
#include "lib/policy/domain_name.hpp"

#include <algorithm>

namespace quorvin::policy {
namespace {

constexpr std::size_t kMaxName = 253, kMaxLabel = 63;

bool isLabelChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool isLabel(std::string_view label) {
  // The empty test comes first because front() and back() need at least one character.
  return !label.empty() && label.size() <= kMaxLabel && label.front() != '-' &&
         label.back() != '-' && std::all_of(label.begin(), label.end(), isLabelChar);
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string_view withoutTrailingDot(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

// Only the first text is lowered, so the second must already be canonical.
bool equalsLower(std::string_view text, std::string_view canonical) {
  return text.size() == canonical.size() &&
         std::equal(text.begin(), text.end(), canonical.begin(),
                    [](char a, char b) { return lower(a) == b; });
}

}  // namespace

bool IsDomainName(std::string_view text) {
  text = withoutTrailingDot(text);
  // Measured after the dot is dropped, so 254 characters ending in a dot can still pass.
  if (text.empty() || text.size() > kMaxName) return false;
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    // For the last label dot is npos, and substr cuts the huge length at the end of the text. An
    // empty label, as in "a..b", fails here.
    if (!isLabel(text.substr(start, dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::string CanonicalDomain(std::string_view name) {
  std::string out(withoutTrailingDot(name));
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool InDomains(std::string_view name, const std::vector<std::string>& domains) {
  name = withoutTrailingDot(name);
  return std::any_of(domains.begin(), domains.end(), [name](const std::string& domain) {
    if (name.size() == domain.size()) return equalsLower(name, domain);
    // The size test keeps the index from wrapping. For "evilgooglebot.com" and "googlebot.com" the
    // index is 17 - 13 - 1 = 3, an "l" and not a dot, so the name is refused.
    return name.size() > domain.size() && name[name.size() - domain.size() - 1] == '.' &&
           equalsLower(name.substr(name.size() - domain.size()), domain);
  });
}

}  // namespace quorvin::policy
