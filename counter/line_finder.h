// Finding the few lines of a log that can matter to the scan without
// stopping at every other line.
#ifndef COUNTER_LINE_FINDER_H_
#define COUNTER_LINE_FINDER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/text_reader.h"

namespace korvanex {

// Hands out, in order, the lines of a log that hold at least one of a few
// texts. Lines are cut as platform::TextReader cuts them (CR, CR LF or a lone
// LF; the log ends at its first Ctrl-Z) and each is seen as its first
// TextReader::kMaxLine characters. The log is read in large blocks and each
// text is found by searching for two of its bytes side by side, its anchor,
// so that the bytes in between are passed over in bulk: anchors should be
// rare in logs.
class LineFinder {
 public:
  struct Text {
    std::string_view text;  // two bytes or more, no CR or LF; outlives the finder
    std::size_t anchor;     // index of the first of the two bytes searched for
  };

  // Below the size at which the allocator maps fresh pages: reading into
  // such a buffer costs several times more.
  static constexpr std::size_t kDefaultBlock = 64 * 1024;

  // log must be open with no line read yet. block is the number of bytes
  // held at a time (at least 2 * kMaxLine). Lines are numbered only when
  // count_lines is set; wide says whether the scan may take 16 bytes a step
  // where the processor can (false only to test the byte-wise scan).
  LineFinder(platform::TextReader& log, const std::vector<Text>& texts,
             std::size_t block = kDefaultBlock, bool count_lines = true, bool wide = true);
  ~LineFinder();
  LineFinder(const LineFinder&) = delete;
  LineFinder& operator=(const LineFinder&) = delete;

  // The next line that holds one of the texts anywhere, also beyond what is
  // seen of it; a line longer than a block is handed out whatever it holds.
  // *number is its line number, from 1 (0 when lines are not counted). False
  // at the end of the log; the view stays valid until the next call.
  bool Next(std::string_view* line, std::int64_t* number);

  // Reads the rest of the log through without looking for the texts.
  void ReadThrough();

  // Lines of the whole log when they are counted; complete once Next
  // returned false or after ReadThrough.
  std::int64_t lines() const { return lines_; }

 private:
  bool Refill();
  std::size_t FindAnchor(std::size_t from, std::size_t to) const;
  std::size_t FindEnd(std::size_t from, std::size_t to) const;
  std::size_t LastEnd(std::size_t from, std::size_t to) const;
  std::size_t MatchAt(std::size_t i) const;
  void CountTo(std::size_t to);
  void SkipLongLine();

  platform::TextReader& log_;
  std::vector<Text> texts_;
  bool first_[256] = {};  // whether a byte begins some anchor
  // Up to four anchors for the wide scan, as first and second bytes.
  char firsts_[4] = {};
  char seconds_[4] = {};
  bool wide_;
  bool count_lines_;
  std::size_t cap_;
  // buf_[0] is the byte before the data held, so that a CR LF split between
  // two reads is still seen as one line end; the log's data is in [1, len_).
  std::unique_ptr<char[]> buf_;
  std::size_t len_ = 1;
  std::size_t base_ = 1;     // start of the first line not handed out
  std::size_t scan_ = 1;     // where the search for anchors goes on
  std::size_t limit_ = 1;    // end of the last complete line held
  std::size_t counted_ = 1;  // line ends before this are in lines_
  std::int64_t lines_ = 0;
  bool eof_ = false;
  bool skipping_ = false;  // inside a line longer than a block
  bool finished_ = false;
  char long_line_[platform::TextReader::kMaxLine] = {};
};

}  // namespace korvanex

#endif  // COUNTER_LINE_FINDER_H_
