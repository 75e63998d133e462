#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/net/http.hpp"

namespace quorvin::net {
namespace {

std::vector<std::string> lines(const Headers& h) {
  std::vector<std::string> out;
  for (const auto& f : h.fields()) out.push_back(f.name + ": " + f.value);
  return out;
}

using Lines = std::vector<std::string>;

TEST(Headers, RemoveIfKeepsOrderAndDecidesBeforeMoving) {
  Headers h;
  h.add("Connection", "x-hop");  // short: kept inside the string object itself
  h.add("A", "1");
  h.add("X-Hop", "2");
  h.add("b", "3");
  // The predicate holds a view into the first field, which is itself removed.
  const std::string_view named = std::string_view(h.fields()[0].value);
  h.remove_if([&](const Headers::Field& f) {
    return iequals(f.name, "Connection") || iequals(f.name, named);
  });
  EXPECT_EQ(lines(h), (Lines{"A: 1", "b: 3"}));
  h.add("C", "4");  // a spare slot is reused
  EXPECT_EQ(lines(h), (Lines{"A: 1", "b: 3", "C: 4"}));
}

TEST(Headers, TakeAllMovesEveryFieldAndEmptiesTheSource) {
  Headers from, into;
  from.add("A", "1");
  from.add("B", "2");
  into.take_all(from);  // nothing there yet: the two trade storage
  EXPECT_EQ(lines(into), (Lines{"A: 1", "B: 2"}));
  EXPECT_TRUE(from.empty());

  from.add("C", "3");
  into.take_all(from);  // appended after what is there
  EXPECT_EQ(lines(into), (Lines{"A: 1", "B: 2", "C: 3"}));
  EXPECT_TRUE(from.empty());
  from.add("D", "4");
  EXPECT_EQ(lines(from), (Lines{"D: 4"}));
}

}  // namespace
}  // namespace quorvin::net
