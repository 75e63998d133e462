/*
 * Keeps the fields as the front part of a vector: size_ counts the live ones, and slots past it
 * stay allocated for reuse. Lookups scan the live part in order, ignoring ASCII case. Removing or
 * clearing only shrinks size_, and add() fills a freed slot before it grows the vector.
 */
#include <algorithm>

#include "lib/net/http.hpp"

namespace quorvin::net {

Headers::Headers(const Headers& other) { *this = other; }

Headers& Headers::operator=(const Headers& other) {
  // Without this test clear() would empty the source as well, and the loop would find nothing to
  // copy.
  if (this == &other) return *this;
  clear();
  for (const Field& f : other.fields()) add(f.name, f.value);
  return *this;
}

std::string_view Headers::get(std::string_view name) const {
  for (const Field& f : fields()) {
    if (iequals(f.name, name)) return f.value;
  }
  return {};
}

bool Headers::has(std::string_view name) const {
  const auto list = fields();
  return std::any_of(list.begin(), list.end(),
                     [&](const Field& f) { return iequals(f.name, name); });
}

std::vector<std::string_view> Headers::values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const Field& f : fields()) {
    if (iequals(f.name, name)) out.push_back(f.value);
  }
  return out;
}

void Headers::add(std::string_view name, std::string_view value) {
  if (size_ == fields_.size()) {
    // Copied before the vector grows: the texts may be views into one of its fields.
    fields_.push_back({std::string(name), std::string(value)});
  } else {
    // A spare slot keeps its strings' storage: assigning reuses it.
    fields_[size_].name.assign(name);
    fields_[size_].value.assign(value);
  }
  ++size_;
}

void Headers::set(const std::string& name, const std::string& value) {
  // The new field goes to the end, so a replaced field loses its place in the order.
  remove(name);
  add(name, value);
}

void Headers::remove(std::string_view name) {
  remove_if([name](const Field& f) { return iequals(f.name, name); });
}

void Headers::take_all(Headers& from) {
  if (empty()) {
    // The spare slots change hands too: `from` gets this object's old storage for its next fields.
    std::swap(fields_, from.fields_);
    std::swap(size_, from.size_);
  } else {
    for (const Field& f : from.fields()) add(f.name, f.value);
  }
  from.clear();
}

}  // namespace quorvin::net
