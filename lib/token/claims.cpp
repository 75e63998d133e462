#include "lib/token/claims.hpp"

namespace quorvin::token {

std::optional<std::string_view> Claims::text(std::string_view name) const {
  const auto* v = find(name);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_string());
}

std::optional<double> Claims::number(std::string_view name) const {
  const auto* v = find(name);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->to_number<double>();
}

}  // namespace quorvin::token
