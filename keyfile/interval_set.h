// A set of byte offsets kept as disjoint half-open ranges [lo, hi): which
// parts of a file the journal holds the starting bytes of.
#ifndef KEYFILE_INTERVAL_SET_H_
#define KEYFILE_INTERVAL_SET_H_

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace keyfile {

class IntervalSet {
 public:
  using Range = std::pair<std::uint64_t, std::uint64_t>;

  void Clear() { ranges_.clear(); }

  // Adds [lo, hi); ranges that overlap or touch it become one. An empty
  // range (lo >= hi) adds nothing.
  void Add(std::uint64_t lo, std::uint64_t hi);

  // The parts of [lo, hi) not in the set, in order.
  std::vector<Range> Gaps(std::uint64_t lo, std::uint64_t hi) const;

 private:
  std::map<std::uint64_t, std::uint64_t> ranges_;  // lo -> hi, disjoint
};

}  // namespace keyfile

#endif  // KEYFILE_INTERVAL_SET_H_
