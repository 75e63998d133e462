/*
 * Builds the metrics page on each request and answers with it. A request goes through
 * MetricsHandler, which calls Exposition to serialize what Gather collects and orders, then
 * AcceptsGzip to choose between plain and compressed bytes. A Scrape object spans the whole
 * exchange, so the endpoint's own counters are updated around the work whichever way the coroutine
 * ends.
 */
#include "lib/metrics/exposition.hpp"

#include <prometheus/text_serializer.h>

#include <algorithm>
#include <cstdlib>

#include "lib/metrics/families.hpp"
#include "lib/metrics/gzip.hpp"
#include "lib/metrics/process_collector.hpp"
#include "lib/metrics/registry.hpp"

namespace quorvin::metrics {

namespace {

std::string_view Trim(std::string_view s) {
  const auto begin = s.find_first_not_of(" \t");
  if (begin == s.npos) return {};
  return s.substr(begin, s.find_last_not_of(" \t") - begin + 1);
}

// The weight of one Accept-Encoding element "coding;q=0.5"; 1 without a q parameter.
double Weight(std::string_view params) {
  // For " level=1; q=0.5" the first pass skips "level=1" and the second returns 0.5. Text that
  // strtod cannot read yields 0, which counts as a refusal.
  while (!params.empty()) {
    const auto semicolon = params.find(';');
    const auto param = Trim(params.substr(0, semicolon));
    if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
      return std::strtod(std::string(param.substr(2)).c_str(), nullptr);
    }
    params = semicolon == params.npos ? std::string_view() : params.substr(semicolon + 1);
  }
  return 1;
}

// Counts the scrape in flight and, at the end, by the status it was answered with.
class Scrape {
 public:
  Scrape() { ScrapesInFlight().Increment(); }
  // Runs after the page was built, so a page shows its own scrape as in flight but not yet in the
  // counts by status.
  ~Scrape() {
    ScrapesInFlight().Decrement();
    ScrapesByCode(std::to_string(status)).Increment();
  }
  int status = 200;
};

}  // namespace

std::vector<prometheus::MetricFamily> Gather() {
  auto families = Registry().Collect();
  for (auto& family : CollectProcessMetrics()) families.push_back(std::move(family));
  std::erase_if(families, [](const auto& family) { return family.metric.empty(); });
  for (auto& family : families) {
    std::sort(family.metric.begin(), family.metric.end(),
              [](const auto& a, const auto& b) { return a.label < b.label; });
  }
  std::sort(families.begin(), families.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  return families;
}

std::string Exposition() { return prometheus::TextSerializer().Serialize(Gather()); }

bool AcceptsGzip(std::string_view accept_encoding) {
  // -1 means "not mentioned", which differs from a weight of 0: "gzip;q=0, *" gives gzip = 0 and
  // any = 1 and is refused, while "br, *;q=0.1" leaves gzip at -1 and is accepted through "*".
  double gzip = -1, any = -1;
  while (!accept_encoding.empty()) {
    const auto comma = accept_encoding.find(',');
    const auto element = accept_encoding.substr(0, comma);
    const auto semicolon = element.find(';');
    const auto coding = Trim(element.substr(0, semicolon));
    const double weight = semicolon == element.npos ? 1 : Weight(element.substr(semicolon + 1));
    if (net::iequals(coding, "gzip") || net::iequals(coding, "x-gzip")) gzip = weight;
    if (coding == "*") any = weight;
    accept_encoding =
        comma == accept_encoding.npos ? std::string_view() : accept_encoding.substr(comma + 1);
  }
  return gzip >= 0 ? gzip > 0 : any > 0;
}

net::Handler MetricsHandler() {
  return [](net::ResponseWriter& w, net::Request& r) -> net::Task<void> {
    Scrape scrape;
    std::string body = Exposition();
    // Set before the choice, so that plain and compressed answers both tell a cache that they
    // depend on the request header.
    w.header().set("Vary", "Accept-Encoding");
    if (AcceptsGzip(r.headers.get("Accept-Encoding"))) {
      auto compressed = Gzip(body);
      if (!compressed) {
        scrape.status = 500;
        co_await net::error(w, compressed.error().message(), 500);
        co_return;
      }
      body = std::move(*compressed);
      // Set only once compression has succeeded; the 500 answer above is plain text and must not
      // carry it.
      w.header().set("Content-Encoding", "gzip");
    }
    w.header().set("Content-Type", std::string(kTextContentType));
    co_await net::reply(w, 200, body);
  };
}

}  // namespace quorvin::metrics
