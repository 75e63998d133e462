/*
 * Serves the process's arguments and memory figures as a JSON document, gathered afresh from /proc
 * and the allocator on each request.
 */
#include "lib/metrics/debug_vars.hpp"

#include <malloc.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <fstream>
#include <iterator>
#include <sstream>

namespace quorvin::metrics {

namespace {

// The process arguments; /proc/self/cmdline ends each with a NUL.
boost::json::array Cmdline() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string all{std::istreambuf_iterator<char>(file), {}};
  boost::json::array args;
  std::istringstream parts(all);
  // The closing NUL adds no empty last argument: "a\0b\0" gives a and b, while an empty argument
  // in between is kept.
  for (std::string arg; std::getline(parts, arg, '\0');) args.emplace_back(arg);
  return args;
}

// A "Vm…: N kB" line of /proc/self/status, in bytes; 0 when absent.
std::uint64_t StatusBytes(std::string_view key) {
  std::ifstream file("/proc/self/status");
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
      // stoull skips the leading blanks and stops before the unit: "VmRSS:  2048 kB" gives 2048 *
      // 1024 = 2097152.
      return std::stoull(line.substr(key.size() + 1)) * 1024;
    }
  }
  return 0;
}

boost::json::object Memstats() {
  const struct mallinfo2 heap = mallinfo2();
  // Blocks the allocator maps directly are counted in hblkhd and not in uordblks or arena, so it
  // is added to both the used and the obtained total.
  return {
      {"HeapAlloc", heap.uordblks + heap.hblkhd},  // in use
      {"HeapSys", heap.arena + heap.hblkhd},       // obtained from the system
      {"HeapIdle", heap.fordblks},                 // free but still held
      {"ResidentBytes", StatusBytes("VmRSS")},
      {"VirtualBytes", StatusBytes("VmSize")},
  };
}

}  // namespace

std::string DebugVars() {
  return "{\n\"cmdline\": " + boost::json::serialize(Cmdline()) +
         ",\n\"memstats\": " + boost::json::serialize(Memstats()) + "\n}\n";
}

net::Handler DebugVarsHandler() {
  return [](net::ResponseWriter& w, net::Request&) -> net::Task<void> {
    w.header().set("Content-Type", "application/json; charset=utf-8");
    co_await net::reply(w, 200, DebugVars());
  };
}

}  // namespace quorvin::metrics
