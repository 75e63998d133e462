/*
 * Passes the text to promtool through a temporary file and a shell, then filters what it printed.
 * Standard error is merged into the pipe, so complaints are captured whichever stream they use.
 */
#include "tests/metrics/promtool.hpp"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace quorvin::metrics {

std::string PromtoolProblems(const std::string& exposition) {
  char path[] = "/tmp/quorvin-metrics-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "cannot create a temporary file";
  std::ofstream(path) << exposition;
  const std::string command = "/usr/bin/promtool check metrics < " + std::string(path) + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char buffer[4096];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  // pclose waits for the command and yields its wait status; -1 stands in when the pipe could not
  // be opened.
  const int status = pipe ? pclose(pipe) : -1;
  std::remove(path);
  if (status == -1 || !WIFEXITED(status)) return "promtool did not run";
  std::string problems;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("quorvin_") &&
        line.ends_with(R"(counter metrics should have "_total" suffix)")) {
      continue;
    }
    problems += line + '\n';
  }
  // Exit status 3 reports lint hints only; anything else but 0 is a parse failure.
  if (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 3 && problems.empty()) {
    // A failure that left no line to report still has to give a non-empty result, because callers
    // take empty text as acceptance.
    problems = "promtool exit status " + std::to_string(WEXITSTATUS(status));
  }
  return problems;
}

}  // namespace quorvin::metrics
