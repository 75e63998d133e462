#pragma once
// The payload of a verified pass token, as JSON: a claim may be absent or of any JSON type,
// and the gate decides what each shape means.
#include <boost/json/object.hpp>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvin::token {

class Claims {
 public:
  explicit Claims(boost::json::object object) : object_(std::move(object)) {}

  // Null when the claim is absent.
  const boost::json::value* find(std::string_view name) const { return object_.if_contains(name); }
  // The claim's text; empty when absent or not a string.
  std::optional<std::string_view> text(std::string_view name) const;
  // The claim as a double, as a JSON reader delivers any number; empty when absent or not a
  // number.
  std::optional<double> number(std::string_view name) const;
  const boost::json::object& object() const { return object_; }

 private:
  boost::json::object object_;
};

// A JSON number as a whole number: truncated toward zero, clamped to the 64-bit range, 0 for
// not-a-number.
std::int64_t WholeNumber(double value);

// The JSON type name of a claim's value, for log records; "<nil>" when the claim is absent.
std::string_view TypeName(const boost::json::value* value);

}  // namespace quorvin::token
