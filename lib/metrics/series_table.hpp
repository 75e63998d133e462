#pragma once
// A thread's memo of the series of one labelled counter family. A series is created the first
// time its labels are counted (the exposition shows no series before that); afterwards a
// thread finds it in its own table, with no lock, and counting is one atomic add.
#include <prometheus/counter.h>
#include <prometheus/family.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace quorvin::metrics {

class SeriesTable {
 public:
  using Label = std::pair<std::string_view, std::string_view>;  // name, value

  prometheus::Counter& get(prometheus::Family<prometheus::Counter>& family,
                           std::initializer_list<Label> labels);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const {
      return std::hash<std::string_view>{}(key);
    }
  };

  std::unordered_map<std::string, prometheus::Counter*, Hash, std::equal_to<>> series_;
  std::string key_;       // reused so that a lookup does not allocate
  std::string last_key_;  // the series found last, and its key
  prometheus::Counter* last_ = nullptr;
};

}  // namespace quorvin::metrics
