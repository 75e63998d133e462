// The exposition of a process that has counted nothing yet; its own binary, so that no other
// test has touched the process-wide registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "lib/metrics/exposition.hpp"
#include "lib/metrics/families.hpp"
#include "tests/metrics/promtool.hpp"

namespace quorvin::metrics {
namespace {

// Registering is enough to print a family without labels at zero, while a family with labels
// prints nothing until one of its label sets has been used.
TEST(FreshRegistry, ShowsUnlabelledFamiliesAtZeroAndNoLabelledSeries) {
  RegisterMetrics();
  const std::string text = Exposition();

  // The TYPE line and the sample are searched as one string, so the sample has to follow directly,
  // with no label braces between name and value.
  for (const char* name : {"challenges_issued", "challenges_validated", "failed_validations"}) {
    EXPECT_NE(
        text.find("# TYPE quorvin_" + std::string(name) + " counter\nquorvin_" + name + " 0\n"),
        std::string::npos)
        << name;
  }
  EXPECT_NE(text.find("# HELP quorvin_time_taken The time taken for a browser to generate a "
                      "response (milliseconds)\n# TYPE quorvin_time_taken histogram\n"
                      "quorvin_time_taken_count 0\nquorvin_time_taken_sum 0\n"
                      "quorvin_time_taken_bucket{le=\"1\"} 0\n"),
            std::string::npos);
  // 262144 is 2 to the 18th, the last finite bound, and the +Inf bucket has to come straight after
  // it.
  EXPECT_NE(text.find("quorvin_time_taken_bucket{le=\"262144\"} 0\n"
                      "quorvin_time_taken_bucket{le=\"+Inf\"} 0\n"),
            std::string::npos);
  EXPECT_EQ(text.find("quorvin_policy_results"), std::string::npos);
  EXPECT_EQ(text.find("quorvin_dronebl_hits"), std::string::npos);
  EXPECT_NE(text.find("promhttp_metric_handler_requests_total{code=\"503\"} 0\n"),
            std::string::npos);

  // Families in name order.
  std::vector<std::string> names;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // "# TYPE " is 7 characters long, so the name starts at index 7 and ends before the next
    // space: "# TYPE process_open_fds gauge" gives "process_open_fds".
    if (line.starts_with("# TYPE ")) names.push_back(line.substr(7, line.find(' ', 7) - 7));
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // An empty list also counts as sorted, so this lookup proves that names were collected at all.
  EXPECT_TRUE(std::find(names.begin(), names.end(), "process_open_fds") != names.end());

  EXPECT_EQ(PromtoolProblems(text), "");
}

}  // namespace
}  // namespace quorvin::metrics
