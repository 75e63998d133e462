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

Result<std::string> Bot::Hash() const {
  const auto source = [](const std::shared_ptr<const RE2>& re) -> std::string_view {
    return re ? std::string_view(re->pattern()) : std::string_view();
  };
  std::string text = Name;
  text += "::";
  text += source(Path);
  text += "::";
  text += source(UserAgent);
  return utils::SHA256sum(text);
}

}  // namespace quorvin::policy
