// Finding a few short texts in a buffer by searching for two of their bytes
// side by side, so that the bytes in between are passed over in bulk.
#ifndef COUNTER_ANCHOR_SEARCH_H_
#define COUNTER_ANCHOR_SEARCH_H_

#include <cstddef>
#include <string_view>
#include <vector>

namespace korvanex {

struct ScanText {
  std::string_view text;  // two bytes or more, no CR or LF; outlives every search
  std::size_t anchor;     // index of the first of the two bytes searched for
};

class AnchorSearch {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // wide says whether the search may take 16 bytes a step where the
  // processor can (false only to test the byte-wise search). Anchors should
  // be rare in what is searched.
  explicit AnchorSearch(const std::vector<ScanText>& texts, bool wide = true);

  // The first position in [from, to) where an anchor begins and fits, or to.
  std::size_t Find(const char* b, std::size_t from, std::size_t to) const;

  // Among the texts whose anchor begins at i (a position Find gave) and that
  // lie within [lo, hi), the one that starts first: its start, with *end
  // just after it. kNone when no text lies there.
  std::size_t MatchAt(const char* b, std::size_t i, std::size_t lo, std::size_t hi,
                      std::size_t* end) const;

 private:
  std::vector<ScanText> texts_;
  bool first_[256] = {};  // whether a byte begins some anchor
  // Up to four anchors for the wide search, as first and second bytes.
  char firsts_[4] = {};
  char seconds_[4] = {};
  bool wide_;
};

}  // namespace korvanex

#endif  // COUNTER_ANCHOR_SEARCH_H_
