/*
 * Defines the process's metrics and hands out references for counting. The first call of All()
 * registers the families in Registry() and keeps references to them in one static object; every
 * accessor goes through All(), so counting works even before RegisterMetrics has run. Unlabelled
 * metrics are returned directly, while labelled ones pass through a SeriesTable of the calling
 * thread, which asks the family for a series only when that thread has not met the labels yet.
 */
#include "lib/metrics/families.hpp"

#include <prometheus/family.h>

#include <cmath>
#include <string>

#include "lib/metrics/registry.hpp"
#include "lib/metrics/series_table.hpp"
#include "version.hpp"

namespace quorvin::metrics {

namespace {

// A counter family, or its one unlabelled series, in the process-wide registry.
prometheus::Family<prometheus::Counter>& counters(const std::string& name,
                                                  const std::string& help) {
  return prometheus::BuildCounter().Name(name).Help(help).Register(Registry());
}
// Adding the empty label set creates the series at once with value 0, so the metric is on the page
// before anything is counted. The family owns the counter, and the reference stays valid while the
// family keeps it.
prometheus::Counter& counter(const std::string& name, const std::string& help) {
  return counters(name, help).Add({});
}

// Doubling bounds 1, 2, 4 up to 262144 (2 to the 18th), 19 in all, keep the relative resolution
// even from a millisecond to over four minutes. A time of 5000 falls in the bucket bounded by
// 8192; longer times than the last bound land in the histogram's implicit infinity bucket.
prometheus::Histogram::BucketBoundaries TimeTakenBuckets() {
  prometheus::Histogram::BucketBoundaries bounds;
  for (double bound = 1; bound <= 262144; bound *= 2) bounds.push_back(bound);
  return bounds;
}

// The member initializers do the registering, in the order of declaration, so the constructor's
// body can already use every reference. Members of type Family have no series yet and stay off the
// page until a label set is added.
struct Families {
  prometheus::Counter& challenges_issued =
      counter("quorvin_challenges_issued", "The total number of challenges issued");
  prometheus::Counter& challenges_validated =
      counter("quorvin_challenges_validated", "The total number of challenges validated");
  prometheus::Family<prometheus::Counter>& dronebl_hits =
      counters("quorvin_dronebl_hits", "The total number of hits from DroneBL");
  prometheus::Family<prometheus::Counter>& dronebl_failures = counters(
      "quorvin_dronebl_failures", "The total number of DroneBL lookups that failed, by cause");
  prometheus::Counter& failed_validations =
      counter("quorvin_failed_validations", "The total number of failed validations");
  prometheus::Histogram& time_taken =
      prometheus::BuildHistogram()
          .Name("quorvin_time_taken")
          .Help("The time taken for a browser to generate a response (milliseconds)")
          .Register(Registry())
          .Add({}, TimeTakenBuckets());
  prometheus::Family<prometheus::Counter>& policy_results =
      counters("quorvin_policy_results", "The results of each policy rule");
  prometheus::Family<prometheus::Counter>& crawler_verifications =
      counters("quorvin_crawler_verifications",
               "The outcomes of checking a crawler's address by reverse and forward DNS");
  prometheus::Family<prometheus::Counter>& proxy_errors =
      counters("quorvin_proxy_errors_total",
               "Requests whose target failed: answered 502, or cut after the head, by cause");
  // The usual form of a build's identity: one series of value 1 whose label carries it.
  prometheus::Gauge& build_info = prometheus::BuildGauge()
                                      .Name("quorvin_build_info")
                                      .Help("The version of the running build; always 1")
                                      .Register(Registry())
                                      .Add({{"version", std::string(Version)}});
  prometheus::Family<prometheus::Counter>& scrapes = counters(
      "promhttp_metric_handler_requests_total", "Total number of scrapes by HTTP status code.");
  prometheus::Gauge& scrapes_in_flight = prometheus::BuildGauge()
                                             .Name("promhttp_metric_handler_requests_in_flight")
                                             .Help("Current number of scrapes being served.")
                                             .Register(Registry())
                                             .Add({});

  Families() {
    build_info.Set(1);
    // Present at zero, so that a rate over the first failed scrape sees a step from 0 to 1 instead
    // of a series that appears at 1. ScrapesByCode later gets these same counters, as Add returns
    // the existing series for labels it already has.
    for (const char* code : {"200", "500", "503"}) scrapes.Add({{"code", code}});
  }
};

Families& All() {
  // The language runs this initialization once, even when several threads arrive together. It
  // calls Registry(), whose static is therefore complete first and destroyed last.
  static Families families;
  return families;
}

}  // namespace

void RegisterMetrics() { All(); }

prometheus::Counter& ChallengesIssued() { return All().challenges_issued; }
prometheus::Counter& ChallengesValidated() { return All().challenges_validated; }
prometheus::Counter& FailedValidations() { return All().failed_validations; }
SolveTimes TimeTaken() { return SolveTimes(All().time_taken); }

// 0 is admitted and counts in the first bucket; a rejected time changes neither the count nor the
// sum.
void SolveTimes::Observe(double milliseconds) const {
  if (std::isfinite(milliseconds) && milliseconds >= 0) histogram_.Observe(milliseconds);
}
prometheus::Gauge& ScrapesInFlight() { return All().scrapes_in_flight; }

prometheus::Counter& DroneBLHit(std::string_view status) {
  // The table's key holds only the label values, not the family or label names, so each family
  // needs a table of its own: in a shared one, a hit and a failure with the same text would find
  // the same counter.
  thread_local SeriesTable table;
  return table.get(All().dronebl_hits, {{"status", status}});
}

prometheus::Counter& DroneBLFailure(std::string_view cause) {
  thread_local SeriesTable table;
  return table.get(All().dronebl_failures, {{"cause", cause}});
}

prometheus::Counter& PolicyResult(std::string_view rule, std::string_view action) {
  // The values enter the key in the order written here. For "bot/generic-browser" and "CHALLENGE"
  // it is a 4-byte length and 19 characters, then a 4-byte length and 9 characters, 36 bytes in
  // all.
  thread_local SeriesTable table;
  return table.get(All().policy_results, {{"rule", rule}, {"action", action}});
}

prometheus::Counter& CrawlerVerification(std::string_view rule, std::string_view result) {
  thread_local SeriesTable table;
  return table.get(All().crawler_verifications, {{"rule", rule}, {"result", result}});
}

prometheus::Counter& ProxyError(std::string_view cause) {
  // Entries are never evicted, so each distinct cause costs a series in the family and an entry in
  // every thread that counts it; keep the set of causes small.
  thread_local SeriesTable table;
  return table.get(All().proxy_errors, {{"cause", cause}});
}

prometheus::Counter& ScrapesByCode(std::string_view code) {
  thread_local SeriesTable table;
  return table.get(All().scrapes, {{"code", code}});
}

}  // namespace quorvin::metrics
