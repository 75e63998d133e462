#include "lib/metrics/series_table.hpp"

#include <cstdint>

namespace quorvin::metrics {

prometheus::Counter& SeriesTable::get(prometheus::Family<prometheus::Counter>& family,
                                      std::initializer_list<Label> labels) {
  key_.clear();
  for (const auto& [name, value] : labels) {
    // Each value behind its length, so that ("a", "bc") and ("ab", "c") stay apart.
    const auto size = static_cast<std::uint32_t>(value.size());
    key_.append(reinterpret_cast<const char*>(&size), sizeof size).append(value);
  }
  // Most requests count the same series as the one before.
  if (last_ != nullptr && key_ == last_key_) return *last_;
  if (auto it = series_.find(std::string_view(key_)); it != series_.end()) {
    last_key_ = key_;
    return *(last_ = it->second);
  }
  prometheus::Labels names;
  for (const auto& [name, value] : labels) names.emplace(name, value);
  auto& counter = family.Add(names);
  series_.emplace(key_, &counter);
  last_key_ = key_;
  return *(last_ = &counter);
}

}  // namespace quorvin::metrics
