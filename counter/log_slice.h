// One slice of a log, cut into lines on its own: what lets several threads
// read one log at once.
#ifndef COUNTER_LOG_SLICE_H_
#define COUNTER_LOG_SLICE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "counter/anchor_search.h"
#include "platform/text_reader.h"

namespace korvanex {

// The lines of a log are cut as platform::TextReader cuts them (CR, CR LF or
// a lone LF; the log ends at its first Ctrl-Z) and each is seen as its first
// kMaxLine characters. A slice [begin, end) of the file owns the lines that
// start in it; to cut them it needs the byte before it and the kMaxLine bytes
// after it, and nothing else of the file.
inline constexpr std::size_t kSliceOverlap = platform::TextReader::kMaxLine;

struct SliceBytes {
  const char* data;     // the file's bytes from offset `first` on
  std::size_t size;     // how many are held: up to end + kSliceOverlap
  std::uint64_t first;  // begin - 1, or 0 when begin is 0
  std::uint64_t begin;
  std::uint64_t end;
  bool count_lines;  // whether lines are counted and numbered
};

class SliceLineSink {
 public:
  virtual ~SliceLineSink() = default;
  // What is seen of a line of the slice that shows one of the texts; number
  // is its place among the slice's lines, from 1 (0 when not counted). hit
  // is the text it was found by, hit.at counted from the line's start: no
  // text starts in seen before it, unless hit.text is TextHit::kNoText
  // (the texts do not allow saying so).
  virtual void Line(std::string_view seen, std::int64_t number, const TextHit& hit) = 0;
};

struct SliceCut {
  std::int64_t lines = 0;  // lines starting in the slice (0 when not counted)
  bool last = false;       // the log ends in this slice or where it ends
  bool ctrl_z = false;     // a Ctrl-Z ends it, in the slice or just after
};

// Hands every line of the slice whose seen part holds one of the texts to
// sink, in order. Fewer bytes held than end + kSliceOverlap - first means
// the file ends there.
SliceCut CutSlice(const SliceBytes& bytes, const AnchorSearch& texts, SliceLineSink& sink);

}  // namespace korvanex

#endif  // COUNTER_LOG_SLICE_H_
