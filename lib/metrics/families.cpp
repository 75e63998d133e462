#include "lib/metrics/families.hpp"

#include <prometheus/family.h>

#include <cmath>

#include "lib/metrics/registry.hpp"
#include "lib/metrics/series_table.hpp"
#include "version.hpp"

namespace quorvin::metrics {

namespace {

using prometheus::BuildCounter;

prometheus::Histogram::BucketBoundaries TimeTakenBuckets() {
  prometheus::Histogram::BucketBoundaries bounds;
  for (double bound = 1; bound <= 262144; bound *= 2) bounds.push_back(bound);
  return bounds;
}

struct Families {
  prometheus::Counter& challenges_issued = BuildCounter()
                                               .Name("quorvin_challenges_issued")
                                               .Help("The total number of challenges issued")
                                               .Register(Registry())
                                               .Add({});
  prometheus::Counter& challenges_validated = BuildCounter()
                                                  .Name("quorvin_challenges_validated")
                                                  .Help("The total number of challenges validated")
                                                  .Register(Registry())
                                                  .Add({});
  prometheus::Family<prometheus::Counter>& dronebl_hits =
      BuildCounter()
          .Name("quorvin_dronebl_hits")
          .Help("The total number of hits from DroneBL")
          .Register(Registry());
  prometheus::Family<prometheus::Counter>& dronebl_failures =
      BuildCounter()
          .Name("quorvin_dronebl_failures")
          .Help("The total number of DroneBL lookups that failed, by cause")
          .Register(Registry());
  prometheus::Counter& failed_validations = BuildCounter()
                                                .Name("quorvin_failed_validations")
                                                .Help("The total number of failed validations")
                                                .Register(Registry())
                                                .Add({});
  prometheus::Histogram& time_taken =
      prometheus::BuildHistogram()
          .Name("quorvin_time_taken")
          .Help("The time taken for a browser to generate a response (milliseconds)")
          .Register(Registry())
          .Add({}, TimeTakenBuckets());
  prometheus::Family<prometheus::Counter>& policy_results =
      BuildCounter()
          .Name("quorvin_policy_results")
          .Help("The results of each policy rule")
          .Register(Registry());
  prometheus::Family<prometheus::Counter>& crawler_verifications =
      BuildCounter()
          .Name("quorvin_crawler_verifications")
          .Help("The outcomes of checking a crawler's address by reverse and forward DNS")
          .Register(Registry());
  prometheus::Family<prometheus::Counter>& proxy_errors =
      BuildCounter()
          .Name("quorvin_proxy_errors_total")
          .Help("Requests whose target failed: answered 502, or cut after the head, by cause")
          .Register(Registry());
  // The usual form of a build's identity: one series of value 1 whose label carries it.
  prometheus::Gauge& build_info = prometheus::BuildGauge()
                                      .Name("quorvin_build_info")
                                      .Help("The version of the running build; always 1")
                                      .Register(Registry())
                                      .Add({{"version", std::string(Version)}});
  prometheus::Family<prometheus::Counter>& scrapes =
      BuildCounter()
          .Name("promhttp_metric_handler_requests_total")
          .Help("Total number of scrapes by HTTP status code.")
          .Register(Registry());
  prometheus::Gauge& scrapes_in_flight = prometheus::BuildGauge()
                                             .Name("promhttp_metric_handler_requests_in_flight")
                                             .Help("Current number of scrapes being served.")
                                             .Register(Registry())
                                             .Add({});

  Families() {
    build_info.Set(1);
    for (const char* code : {"200", "500", "503"}) scrapes.Add({{"code", code}});
  }
};

Families& All() {
  static Families families;
  return families;
}

}  // namespace

void RegisterMetrics() { All(); }

prometheus::Counter& ChallengesIssued() { return All().challenges_issued; }
prometheus::Counter& ChallengesValidated() { return All().challenges_validated; }
prometheus::Counter& FailedValidations() { return All().failed_validations; }
SolveTimes TimeTaken() { return SolveTimes(All().time_taken); }

void SolveTimes::Observe(double milliseconds) const {
  if (std::isfinite(milliseconds) && milliseconds >= 0) histogram_.Observe(milliseconds);
}
prometheus::Gauge& ScrapesInFlight() { return All().scrapes_in_flight; }

prometheus::Counter& DroneBLHit(std::string_view status) {
  thread_local SeriesTable table;
  return table.get(All().dronebl_hits, {{"status", status}});
}

prometheus::Counter& DroneBLFailure(std::string_view cause) {
  thread_local SeriesTable table;
  return table.get(All().dronebl_failures, {{"cause", cause}});
}

prometheus::Counter& PolicyResult(std::string_view rule, std::string_view action) {
  thread_local SeriesTable table;
  return table.get(All().policy_results, {{"rule", rule}, {"action", action}});
}

prometheus::Counter& CrawlerVerification(std::string_view rule, std::string_view result) {
  thread_local SeriesTable table;
  return table.get(All().crawler_verifications, {{"rule", rule}, {"result", result}});
}

prometheus::Counter& ProxyError(std::string_view cause) {
  thread_local SeriesTable table;
  return table.get(All().proxy_errors, {{"cause", cause}});
}

prometheus::Counter& ScrapesByCode(std::string_view code) {
  thread_local SeriesTable table;
  return table.get(All().scrapes, {{"code", code}});
}

}  // namespace quorvin::metrics
