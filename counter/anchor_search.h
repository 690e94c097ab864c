// Finding a few short texts in a buffer by searching for two of their bytes
// side by side, so that the bytes in between are passed over in bulk.
#ifndef COUNTER_ANCHOR_SEARCH_H_
#define COUNTER_ANCHOR_SEARCH_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace korvanex {

struct ScanText {
  // Two bytes or more, no CR, LF or Ctrl-Z; outlives every search.
  std::string_view text;
  std::size_t anchor;  // index of the first of the two bytes searched for
};

// Which of the texts a match is, by its place in the list the search was
// made with, and where it starts.
struct TextHit {
  static constexpr std::size_t kNoText = static_cast<std::size_t>(-1);
  std::size_t text = kNoText;
  std::size_t at = 0;
};

// Line starts counted along with a search: those at the positions from 1
// up to upto are in count, and none at or after limit are counted.
struct LineStarts {
  std::size_t upto = 1;
  std::size_t limit = 0;
  std::int64_t count = 0;
};

// Up to four anchors for the wide search, as first and second bytes, and
// the third bytes each allows: those whose bits under the mask are the
// third's.
struct AnchorLanes {
  char firsts[4] = {};
  char seconds[4] = {};
  char third_masks[4] = {};
  char thirds[4] = {};
};

// The bits set in m, without a library call where the processor has no
// instruction for it.
inline int CountOnes(std::uint64_t m) {
  m -= (m >> 1) & 0x5555555555555555u;
  m = (m & 0x3333333333333333u) + ((m >> 2) & 0x3333333333333333u);
  m = (m + (m >> 4)) & 0x0f0f0f0f0f0f0f0fu;
  return static_cast<int>((m * 0x0101010101010101u) >> 56);
}

class AnchorSearch {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // The end-of-file mark of the logs searched: Find stops at each one.
  static constexpr char kStop = 26;

  // wide says whether the search may take 16 bytes a step where the
  // processor can (false only to test the byte-wise search), widest whether
  // MarksRun may take 32 where it can (false only to test 16). Anchors should
  // be rare in what is searched.
  explicit AnchorSearch(const std::vector<ScanText>& texts, bool wide = true, bool widest = true);

  // The first position in [from, to) where an anchor begins and fits or
  // where a kStop stands, or to. With starts, and when starts->upto is
  // from + 1, it may also count the line starts (after an LF, or after a CR
  // not followed by an LF) among the positions it passes over, moving upto
  // along; b[to] need not exist.
  std::size_t Find(const char* b, std::size_t from, std::size_t to,
                   LineStarts* starts = nullptr) const;

  // For the n blocks of 64 positions one after the other from p, block k's
  // marks: bit j of marks[k] set when an anchor begins at p + 64k + j or a
  // kStop stands there; bit j of starts[k] set when the position after it
  // starts a line (as for Find); ones[k] the bits set in starts[k]. Reads
  // p[0] to p[64 * n + 1].
  void MarksRun(const char* p, std::size_t n, std::uint64_t* marks, std::uint64_t* starts,
                int* ones) const;

  // Among the texts whose anchor begins at i (a position Find gave) and that
  // lie within [lo, hi), the one that starts first: its start, with *end
  // just after it and *which its place among the texts. kNone when no text
  // lies there.
  std::size_t MatchAt(const char* b, std::size_t i, std::size_t lo, std::size_t hi,
                      std::size_t* end, std::size_t* which) const;

  // Whether a text matched at the first anchor that has one, going forward,
  // always starts before any other text in the bytes: true unless some text
  // can begin inside another one, before that one's anchor, with its own
  // anchor further on.
  bool FirstFoundStartsFirst() const { return first_found_starts_first_; }

 private:
  // MarksRun for one block, 16 bytes a step or byte by byte.
  std::uint64_t Marks64Narrow(const char* p, std::uint64_t* starts) const;

  std::vector<ScanText> texts_;      // grouped by anchor, in their order otherwise
  std::vector<std::size_t> places_;  // each one's place in the list given
  // Each text's first 8 bytes (fewer, zero-filled, when shorter) and a mask
  // of those it has, for a match by one compare where 8 bytes are held.
  std::vector<std::uint64_t> heads_;
  std::vector<std::uint64_t> head_masks_;
  // texts_[lane_begin_[k]] up to texts_[lane_begin_[k + 1]] have anchor k.
  std::size_t lane_begin_[5] = {};
  bool first_[256] = {};  // whether a byte begins some anchor
  AnchorLanes lanes_;
  bool wide_;
  bool widest_ = false;  // 32 bytes a step for MarksRun
  bool first_found_starts_first_ = true;
};

}  // namespace korvanex

#endif  // COUNTER_ANCHOR_SEARCH_H_
