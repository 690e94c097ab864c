/*
 * Add merges as it inserts, so stored ranges never touch, and Gaps can walk them once in order.
 */
#include "keyfile/interval_set.h"

#include <algorithm>
#include <iterator>

namespace keyfile {

void IntervalSet::Add(std::uint64_t lo, std::uint64_t hi) {
  if (lo >= hi) {
    return;
  }
  auto it = ranges_.upper_bound(lo);
  // Only the last range starting at or before lo can reach it; touching counts, so [0, 5) plus [5,
  // 9) becomes [0, 9).
  if (it != ranges_.begin() && std::prev(it)->second >= lo) {
    --it;
  }
  while (it != ranges_.end() && it->first <= hi) {
    lo = std::min(lo, it->first);
    hi = std::max(hi, it->second);
    it = ranges_.erase(it);
  }
  ranges_.emplace(lo, hi);
}

std::vector<IntervalSet::Range> IntervalSet::Gaps(std::uint64_t lo, std::uint64_t hi) const {
  std::vector<Range> gaps;
  auto it = ranges_.upper_bound(lo);
  if (it != ranges_.begin() && std::prev(it)->second > lo) {
    --it;
  }
  std::uint64_t at = lo;
  for (; it != ranges_.end() && it->first < hi && at < hi; ++it) {
    if (it->first > at) {
      gaps.emplace_back(at, it->first);
    }
    at = std::max(at, it->second);
  }
  // With [2, 4) held, Gaps(0, 6) yields [0, 2) in the loop and [4, 6) here.
  if (at < hi) {
    gaps.emplace_back(at, hi);
  }
  return gaps;
}

}  // namespace keyfile
