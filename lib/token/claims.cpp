/*
 * Reads claims by type, never converting text to a number or back, and turns a claim's number into
 * an integer and its type into a name.
 */
#include "lib/token/claims.hpp"

#include <cmath>
#include <limits>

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

std::int64_t WholeNumber(double value) {
  // Not-a-number fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  // The literal rounds to 2^63, the first double too large for the cast, hence >= and not >.
  if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

std::string_view TypeName(const boost::json::value* value) {
  if (value == nullptr) return "<nil>";
  switch (value->kind()) {
    case boost::json::kind::string:
      return "string";
    case boost::json::kind::bool_:
      return "bool";
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::object:
      return "object";
    case boost::json::kind::array:
      return "array";
    // int64, uint64 and double all land here, so 5 and 5.0 share one name.
    default:
      return "float64";
  }
}

}  // namespace quorvin::token
