/*
 * Takes a fresh snapshot of the process on each call and turns it into single-series metric
 * families. ReadStat supplies the raw numbers in kernel units, which CollectProcessMetrics
 * converts to seconds and bytes; the other helpers add boot time, descriptor count and limits. No
 * state is kept between calls.
 */
#include "lib/metrics/process_collector.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace quorvin::metrics {

namespace {

using prometheus::MetricFamily;
using prometheus::MetricType;

// Raw values as the kernel counts them: times in clock ticks, start_ticks counted from boot,
// resident memory in pages but virtual memory already in bytes.
struct Stat {
  double cpu_ticks = 0;  // user and system
  double start_ticks = 0;
  double virtual_bytes = 0;
  double resident_pages = 0;
};

// /proc/self/stat; the command name in parentheses may hold blanks, so fields are counted
// from the last ')'.
bool ReadStat(Stat& stat) {
  std::ifstream file("/proc/self/stat");
  std::string line;
  if (!std::getline(file, line)) return false;
  const auto paren = line.rfind(')');
  if (paren == std::string::npos) return false;
  // Skips the parenthesis and the blank after it, so the first word read is field 3. In "42 (my
  // app) S 1" that is "S".
  std::istringstream fields(line.substr(paren + 2));
  std::string field;
  // Field 3 is the state; utime and stime are fields 14 and 15, starttime 22, vsize 23, rss 24.
  for (int number = 3; number <= 24 && fields >> field; ++number) {
    if (number == 14 || number == 15) stat.cpu_ticks += std::stod(field);
    if (number == 22) stat.start_ticks = std::stod(field);
    if (number == 23) stat.virtual_bytes = std::stod(field);
    if (number == 24) stat.resident_pages = std::stod(field);
  }
  // False when the line ended before field 24, so a partly filled Stat is not used.
  return static_cast<bool>(fields);
}

// Boot time in Unix seconds, from the "btime" line of /proc/stat.
double BootTime() {
  std::ifstream file("/proc/stat");
  for (std::string key; file >> key;) {
    if (key == "btime") {
      double seconds = 0;
      file >> seconds;
      return seconds;
    }
    // Drops the rest of the line, so only the first word of each line is compared with "btime".
    file.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return 0;
}

double OpenFiles() {
  std::error_code ec;
  double count = 0;
  // The error_code overloads keep a failure from throwing; the loop then stops with what was
  // counted so far, 0 when the directory cannot be opened.
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++count;
  }
  return count;
}

double Limit(int resource) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0) return 0;
  return static_cast<double>(limit.rlim_cur);  // RLIM_INFINITY shows as the largest value
}

// The inner braces make one series without labels. A ClientMetric has a separate member for each
// metric type and the serializer reads the one matching the family's type, so the value must go
// into that one.
MetricFamily Single(std::string name, std::string help, MetricType type, double value) {
  MetricFamily family{std::move(name), std::move(help), type, {{}}};
  if (type == MetricType::Counter) {
    family.metric[0].counter.value = value;
  } else {
    family.metric[0].gauge.value = value;
  }
  return family;
}

}  // namespace

std::vector<MetricFamily> CollectProcessMetrics() {
  Stat stat;
  // Without the stat line the whole set is left out, while a failing helper below only turns its
  // own figure into 0.
  if (!ReadStat(stat)) return {};
  // With 100 ticks a second, 400 ticks of CPU time give 4 seconds, and a start 5000 ticks after a
  // boot at 1700000000 gives 1700000050. With pages of 4096 bytes, 2560 resident pages give
  // 10485760 bytes.
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
  return {
      Single("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
             MetricType::Counter, stat.cpu_ticks / ticks),
      Single("process_max_fds", "Maximum number of open file descriptors.", MetricType::Gauge,
             Limit(RLIMIT_NOFILE)),
      Single("process_open_fds", "Number of open file descriptors.", MetricType::Gauge,
             OpenFiles()),
      Single("process_resident_memory_bytes", "Resident memory size in bytes.", MetricType::Gauge,
             stat.resident_pages * page),
      Single("process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
             MetricType::Gauge, BootTime() + stat.start_ticks / ticks),
      Single("process_virtual_memory_bytes", "Virtual memory size in bytes.", MetricType::Gauge,
             stat.virtual_bytes),
      Single("process_virtual_memory_max_bytes",
             "Maximum amount of virtual memory available in bytes.", MetricType::Gauge,
             Limit(RLIMIT_AS)),
  };
}

}  // namespace quorvin::metrics
