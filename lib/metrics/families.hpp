#pragma once
// The metric families of the gate, the challenge protocol and the policy, in the process-wide
// registry. Counting never takes a lock once a series exists.
#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>

#include <string_view>

namespace quorvin::metrics {

// Creates every family and the unlabelled series at zero; called at process start, before the
// options are read. Calling it again does nothing.
void RegisterMetrics();

prometheus::Counter& ChallengesIssued();
prometheus::Counter& ChallengesValidated();
prometheus::Counter& FailedValidations();
// Milliseconds a browser took to solve a challenge, as the browser reports them. Only finite,
// non-negative times are observed: one forged NaN or infinity would poison the sum for good.
class SolveTimes {
 public:
  explicit SolveTimes(prometheus::Histogram& histogram) : histogram_(histogram) {}
  void Observe(double milliseconds) const;
  prometheus::ClientMetric Collect() const { return histogram_.Collect(); }

 private:
  prometheus::Histogram& histogram_;
};
SolveTimes TimeTaken();
// One series per blocklist answer name.
prometheus::Counter& DroneBLHit(std::string_view status);
// One series per cause of a failed blocklist lookup (dnsbl::FailureCause).
prometheus::Counter& DroneBLFailure(std::string_view cause);
// One series per evaluation result and action, e.g. ("bot/generic-browser", "CHALLENGE").
prometheus::Counter& PolicyResult(std::string_view rule, std::string_view action);
// One series per rule with verified domains and outcome of a fresh check, e.g.
// ("bot/googlebot", "not_verified").
prometheus::Counter& CrawlerVerification(std::string_view rule, std::string_view result);

// Requests whose target failed (answered 502, or cut once the head was out), by cause:
// "target", "connect", "response", "framing", "switch".
prometheus::Counter& ProxyError(std::string_view cause);

// The metrics endpoint's own: scrapes by status code (200, 500 and 503 present from the
// start) and scrapes being served.
prometheus::Counter& ScrapesByCode(std::string_view code);
prometheus::Gauge& ScrapesInFlight();

}  // namespace quorvin::metrics
