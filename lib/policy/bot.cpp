/*
 * Tests one rule against a request's texts and address, and computes the rule's checksum. The
 * expression and address tests are separate conditions that the caller combines; a missing
 * expression never matches by itself.
 */
#include "lib/policy/bot.hpp"

#include "lib/utils/sha256sum.hpp"

namespace quorvin::policy {

Bot::Bot(std::string name, std::shared_ptr<const RE2> userAgent, std::shared_ptr<const RE2> path,
         Rule action)
    : Name(std::move(name)),
      UserAgent(std::move(userAgent)),
      Path(std::move(path)),
      Action(std::move(action)),
      checkName_("bot/" + Name) {}

namespace {

// Unanchored, so "bot" is found inside "Googlebot/2.1"; asking for no submatches spares the engine
// from locating the match.
bool matches(const std::shared_ptr<const RE2>& re, std::string_view text) {
  return re && re->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(),
                         RE2::UNANCHORED, nullptr, 0);
}

}  // namespace

bool Bot::MatchesExpressions(std::string_view userAgent, std::string_view path) const {
  if (!UserAgent && !Path) return RemoteAddresses.has_value();  // a rule over networks alone
  return matches(UserAgent, userAgent) || matches(Path, path);
}

bool Bot::AdmitsAddress(const std::optional<Address>& address) const {
  // Without networks every address passes, even an absent one; with networks an absent address
  // fails.
  if (!RemoteAddresses) return true;
  return address && RemoteAddresses->Contains(*address);
}

Result<std::string> Bot::Hash() const {
  const auto source = [](const std::shared_ptr<const RE2>& re) -> std::string_view {
    return re ? std::string_view(re->pattern()) : std::string_view();
  };
  // A rule "a" with only the path "^/x" hashes the text "a::^/x::".
  std::string text = Name;
  text += "::";
  text += source(Path);
  text += "::";
  text += source(UserAgent);
  return utils::SHA256sum(text);
}

}  // namespace quorvin::policy
