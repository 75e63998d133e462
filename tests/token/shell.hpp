#pragma once
// The standard output of a shell command; the test fails when the command does.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace quorvin::token {

inline std::string Shell(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string output;
  char buffer[4096];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get())) output += buffer;
  EXPECT_EQ(pclose(pipe.release()), 0) << command;
  return output;
}

}  // namespace quorvin::token
