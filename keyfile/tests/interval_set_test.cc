/*
 * Checks a set of half-open ranges of 64-bit offsets through its gaps, the one view of its
 * contents used here. Tables of cases add ranges and compare the union, or query a fixed set and
 * compare what is left uncovered. Covered turns gaps back into ranges, so a fault in Gaps would
 * show in both kinds of test.
 */
#include "keyfile/interval_set.h"

#include <gtest/gtest.h>

#include <vector>

namespace keyfile {
namespace {

using Ranges = std::vector<IntervalSet::Range>;

// The set's ranges, read back as the gaps of everything else.
Ranges Covered(const IntervalSet& set, std::uint64_t lo, std::uint64_t hi) {
  Ranges covered;
  std::uint64_t at = lo;
  // This relies on gaps coming in rising order. For a set of [10, 20) asked over 0 to 100, the
  // gaps [0, 10) and [20, 100) leave at = 10 and then 20, which yields [10, 20).
  for (const auto& [a, b] : set.Gaps(lo, hi)) {
    if (a > at) {
      covered.emplace_back(at, a);
    }
    at = b;
  }
  // A range that reaches hi has no gap after it, so it is added here.
  if (at < hi) {
    covered.emplace_back(at, hi);
  }
  return covered;
}

TEST(IntervalSetTest, CoversTheUnionOfWhatWasAdded) {
  struct Case {
    const char* what;
    Ranges adds;
    Ranges covered;
  };
  const Case cases[] = {
      {"apart", {{10, 20}, {30, 40}}, {{10, 20}, {30, 40}}},
      {"touching after", {{10, 20}, {20, 30}}, {{10, 30}}},
      {"touching before", {{20, 30}, {10, 20}}, {{10, 30}}},
      {"overlapping", {{10, 25}, {20, 30}}, {{10, 30}}},
      {"inside", {{10, 40}, {20, 30}}, {{10, 40}}},
      {"same start, longer", {{10, 20}, {10, 30}}, {{10, 30}}},
      {"same start, shorter", {{10, 30}, {10, 20}}, {{10, 30}}},
      {"swallowing several", {{10, 12}, {20, 22}, {30, 32}, {5, 31}}, {{5, 32}}},
      {"bridging two", {{10, 20}, {30, 40}, {20, 30}}, {{10, 40}}},
      {"empty adds nothing", {{10, 10}, {30, 20}}, {}},
  };
  for (const Case& c : cases) {
    IntervalSet set;
    for (const auto& [lo, hi] : c.adds) {
      set.Add(lo, hi);
    }
    EXPECT_EQ(Covered(set, 0, 100), c.covered) << c.what;
  }
}

TEST(IntervalSetTest, GapsAreThePartsOfTheQueryNotCovered) {
  IntervalSet set;
  set.Add(10, 20);
  set.Add(30, 40);
  struct Case {
    std::uint64_t lo, hi;
    Ranges gaps;
  };
  const Case cases[] = {
      {0, 50, {{0, 10}, {20, 30}, {40, 50}}},
      {10, 20, {}},          // exactly one range
      {12, 18, {}},          // inside one
      {15, 35, {{20, 30}}},  // starting and ending inside ranges
      {20, 30, {{20, 30}}},  // exactly the hole between
      {40, 45, {{40, 45}}},  // right after the last
      {5, 10, {{5, 10}}},    // right before the first
      {25, 25, {}},          // an empty query
  };
  for (const Case& c : cases) {
    EXPECT_EQ(set.Gaps(c.lo, c.hi), c.gaps) << "[" << c.lo << ", " << c.hi << ")";
  }
}

TEST(IntervalSetTest, ClearForgetsEverything) {
  IntervalSet set;
  set.Add(0, 100);
  set.Clear();
  EXPECT_EQ(set.Gaps(0, 100), (Ranges{{0, 100}}));
}

TEST(IntervalSetTest, HoldsOffsetsUpToTheTopOfTheRange) {
  // Here hi is the largest value the type holds, so any step past it, such as hi + 1, would wrap
  // round to 0.
  constexpr std::uint64_t kTop = ~std::uint64_t{0};
  IntervalSet set;
  set.Add(kTop - 10, kTop);
  set.Add(0, 1);
  EXPECT_EQ(set.Gaps(kTop - 20, kTop), (Ranges{{kTop - 20, kTop - 10}}));
  EXPECT_EQ(set.Gaps(0, 2), (Ranges{{1, 2}}));
}

}  // namespace
}  // namespace keyfile
