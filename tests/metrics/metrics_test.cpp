/*
 * Checks the gate's metrics from single observations up to the HTTP answers that expose them. The
 * metric objects are shared by the whole process, so tests either compare a reading taken before
 * with one taken after, or use label values that no other test here touches. The handler tests run
 * a handler against a RecordingWriter and then inspect the status, headers and body it kept.
 * Gzipped answers are unpacked first, so that they can be compared with the plain text.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <boost/json/parse.hpp>
#include <cmath>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

#include "lib/metrics/debug_vars.hpp"
#include "lib/metrics/exposition.hpp"
#include "lib/metrics/families.hpp"
#include "tests/metrics/promtool.hpp"
#include "tests/metrics/recording_writer.hpp"

namespace quorvin::metrics {
namespace {

using testing::RecordingWriter;

std::string Gunzip(const std::string& data) {
  z_stream stream{};
  // 15 is the largest window and the added 16 makes zlib expect a gzip header and trailer, so a
  // bare zlib stream fails here.
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  std::string out(1 << 20, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // The whole stream is unpacked in one call, so the text has to fit the 1 MiB buffer; a longer
  // one would not reach Z_STREAM_END and would fail the test.
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

// The lines of the gate's own families; process and scrape figures move between two scrapes.
std::string QuorvinLines(const std::string& text) {
  std::string out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Matching anywhere in the line keeps the HELP and TYPE lines as well as the samples.
    if (line.find("quorvin_") != std::string::npos) out += line + '\n';
  }
  return out;
}

// Reads the count of scrapes answered with 200, or -1 when the series is missing. std::stod stops
// at the line end, so the rest of the text does no harm.
double Scrapes(const std::string& text) {
  const std::string key = "promhttp_metric_handler_requests_total{code=\"200\"} ";
  const auto at = text.find(key);
  return at == std::string::npos ? -1 : std::stod(text.substr(at + key.size()));
}

TEST(TimeTaken, ObservationsFallIntoEveryBucketAtOrAboveThem) {
  // Other tests observe into the same histogram, so only the differences between the two readings
  // are checked.
  const auto before = TimeTaken().Collect().histogram;
  TimeTaken().Observe(1500);
  TimeTaken().Observe(0.5);
  const auto after = TimeTaken().Collect().histogram;
  ASSERT_EQ(after.bucket.size(), 20u);  // 1, 2, 4, ..., 262144 and +Inf
  double bound = 1;
  // The loop leaves out the last bucket, +Inf, whose bound cannot be reached by doubling. The
  // counts are cumulative: 0.5 raises all buckets, 1500 those from 2048 up, so bound 1024 gains 1
  // and bound 2048 gains 2.
  for (std::size_t i = 0; i + 1 < after.bucket.size(); ++i, bound *= 2) {
    EXPECT_EQ(after.bucket[i].upper_bound, bound);
    const std::uint64_t added =
        after.bucket[i].cumulative_count - before.bucket[i].cumulative_count;
    EXPECT_EQ(added, bound >= 2048 ? 2u : 1u) << "bucket " << bound;
  }
  EXPECT_EQ(after.bucket.back().cumulative_count - before.bucket.back().cumulative_count, 2u);
  EXPECT_EQ(after.sample_sum - before.sample_sum, 1500.5);
}

TEST(TimeTaken, ReportsThatAreNotFiniteOrAreNegativeAreNotObserved) {
  const auto before = TimeTaken().Collect().histogram;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // -0.001 sits just below the accepted range and the 0 observed afterwards sits on its edge.
  for (double forged : {std::nan(""), kInf, -kInf, -1.0, -0.001}) {
    TimeTaken().Observe(forged);
  }
  TimeTaken().Observe(0);
  const auto after = TimeTaken().Collect().histogram;
  EXPECT_EQ(after.sample_count - before.sample_count, 1u);
  // The accepted zero adds nothing to the sum. A NaN that got through would also show here, since
  // NaN compares unequal to everything.
  EXPECT_EQ(after.sample_sum, before.sample_sum);
}

TEST(LabelledSeries, OneSeriesPerLabelSetSharedByEveryThread) {
  constexpr int kThreads = 4, kPerThread = 1000;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  std::vector<prometheus::Counter*> seen(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &seen] {
      // The vector has its full size before the threads start and each thread writes its own slot,
      // so no lock is needed; the slots are read after the joins.
      seen[t] = &PolicyResult("bot/threads", "CHALLENGE");
      for (int i = 0; i < kPerThread; ++i) PolicyResult("bot/threads", "CHALLENGE").Increment();
    });
  }
  for (auto& thread : threads) thread.join();
  for (auto* counter : seen) EXPECT_EQ(counter, seen[0]);
  // The rule "bot/threads" is used by this test alone, so the absolute value can be checked: 4
  // threads times 1000 is 4000, and a lost increment would lower it.
  EXPECT_EQ(seen[0]->Value(), kThreads * kPerThread);

  // Values are kept apart however their texts split.
  EXPECT_NE(&PolicyResult("a", "bc"), &PolicyResult("ab", "c"));
  DroneBLHit("AllGood").Increment();
  const std::string text = Exposition();
  // Labels are printed in name order, action before rule, although PolicyResult takes the rule
  // first.
  EXPECT_NE(text.find("quorvin_policy_results{action=\"CHALLENGE\",rule=\"bot/threads\"} 4000\n"),
            std::string::npos);
  EXPECT_NE(text.find("quorvin_dronebl_hits{status=\"AllGood\"} 1\n"), std::string::npos);
  EXPECT_EQ(PromtoolProblems(text), "");
}

// An entry that names gzip outweighs "*", so "*, gzip;q=0" refuses although "*" alone accepts.
// Names are compared whole and without regard to case, and a weight of zero in any spelling means
// no.
TEST(AcceptsGzip, FollowsTheCodingsAndTheirWeights) {
  const struct {
    const char* header;
    bool want;
  } cases[] = {
      {"", false},
      {"gzip", true},
      {"GZIP", true},
      {"deflate, gzip;q=0.5", true},
      {"gzip;q=0", false},
      {"gzip; q=0.000", false},
      {"br", false},
      {"*", true},
      {"*, gzip;q=0", false},
      {"gzipx", false},
      {"x-gzip", true},
      {"identity;q=1, *;q=0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(AcceptsGzip(c.header), c.want) << c.header;
}

TEST(MetricsHandler, AnswersTextOrTheSameTextGzipped) {
  const auto handler = MetricsHandler();
  RecordingWriter plain;
  net::Request request;
  request.method = "POST";  // any method
  testing::Run(handler, plain, request);
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.headers.get("Content-Type"), kTextContentType);
  EXPECT_FALSE(plain.headers.has("Content-Encoding"));
  // The scrape being answered counts itself as in flight, hence 1 and not 0.
  EXPECT_NE(plain.body.find("promhttp_metric_handler_requests_in_flight 1\n"), std::string::npos);

  RecordingWriter zipped;
  request.headers.add("Accept-Encoding", "gzip, deflate");
  testing::Run(handler, zipped, request);
  EXPECT_EQ(zipped.status, 200);
  EXPECT_EQ(zipped.headers.get("Content-Encoding"), "gzip");
  EXPECT_EQ(zipped.headers.get("Content-Type"), kTextContentType);
  const std::string text = Gunzip(zipped.body);
  EXPECT_EQ(QuorvinLines(text), QuorvinLines(plain.body));
  // The first text was written before its own scrape was counted, so if it shows n, the second
  // shows n + 1.
  EXPECT_EQ(Scrapes(text), Scrapes(plain.body) + 1) << "a scrape is counted once it is answered";
}

TEST(DebugVars, CmdlineAndMemstatsAsJSON) {
  RecordingWriter w;
  net::Request request;
  testing::Run(DebugVarsHandler(), w, request);
  EXPECT_EQ(w.headers.get("Content-Type"), "application/json; charset=utf-8");
  const auto vars = boost::json::parse(w.body).as_object();
  const auto& cmdline = vars.at("cmdline").as_array();
  ASSERT_FALSE(cmdline.empty());
  // The first argument is the path the program was started with, so this check depends on the test
  // binary's name.
  EXPECT_TRUE(std::string_view(cmdline[0].as_string()).ends_with("metrics_test"));
  const auto& memstats = vars.at("memstats").as_object();
  EXPECT_GT(memstats.at("ResidentBytes").to_number<double>(), 0);
  EXPECT_GT(memstats.at("VirtualBytes").to_number<double>(),
            memstats.at("ResidentBytes").to_number<double>());
  EXPECT_TRUE(memstats.contains("HeapAlloc"));
}

}  // namespace
}  // namespace quorvin::metrics
