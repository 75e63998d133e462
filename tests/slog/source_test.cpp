// The "source" member's function and file names as an operator reads them.
#include "internal/slog/source.hpp"

#include <gtest/gtest.h>

#include <source_location>

namespace quorvin::slog {
namespace {

// Mangled names and written-out signatures must give the same result. The return type goes, even
// with spaces inside its template arguments, and so do parameters, a trailing const and the
// template note. Cutting at the first parenthesis would be wrong twice: operator() has a pair in
// its name, and a lambda keeps its function's parameters because the name goes on after them.
TEST(QualifiedName, KeepsOnlyTheQualifiedNameOfWhatTheCompilerWrites) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      // A coroutine's frame function, as GCC names it inside the coroutine body.
      {"_ZN7quorvin6Server13PassChallengeERNS_3net14ResponseWriterERNS1_7RequestE.actor",
       "quorvin::Server::PassChallenge"},
      {"quorvin::net::Task<void> quorvin::Server::PassChallenge(quorvin::net::ResponseWriter&, "
       "quorvin::net::Request&)",
       "quorvin::Server::PassChallenge"},
      {"virtual void quorvin::{anonymous}::Probe::run() const", "quorvin::{anonymous}::Probe::run"},
      {"void quorvin::dnsbl::Resolver::lookup(std::string_view) [with T = int; "
       "std::string_view = std::basic_string_view<char>]",
       "quorvin::dnsbl::Resolver::lookup"},
      {"std::map<int, std::pair<int, int> > quorvin::table(std::vector<int>)", "quorvin::table"},
      {"quorvin::{anonymous}::run(int, char**)::<lambda(const char*)>",
       "quorvin::{anonymous}::run(int, char**)::<lambda(const char*)>"},
      {"void quorvin::Handler::operator()(int)", "quorvin::Handler::operator()"},
      {"_ZN12_GLOBAL__N_14mainEv", "{anonymous}::main"},
      {"main", "main"},
  };
  for (const auto& [raw, want] : cases) EXPECT_EQ(QualifiedName(raw), want) << raw;
}

TEST(RepositoryPath, DropsTheCheckoutOfTheBuildMachine) {
  // This is the path as the compiler was given it, so the expected result must not depend on where
  // the checkout lies.
  const std::string_view here = std::source_location::current().file_name();
  EXPECT_EQ(RepositoryPath(here), "tests/slog/source_test.cpp");
  // A path outside the repository comes back whole.
  EXPECT_EQ(RepositoryPath("/usr/include/c++/12/coroutine"), "/usr/include/c++/12/coroutine");
}

}  // namespace
}  // namespace quorvin::slog
