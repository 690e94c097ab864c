// Reading a whole log for the few lines that matter, several slices at a
// time, and handing out what each line asks of the scan in log order.
#ifndef COUNTER_LOG_SCAN_H_
#define COUNTER_LOG_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "common/count_record.h"
#include "counter/anchor_search.h"
#include "platform/text_reader.h"

namespace korvanex {

// What one line of the log asks of the scan.
struct LineOutcome {
  // The line's number within its slice, from 1 (0 when lines are not
  // counted); slices are cut small enough for 32 bits.
  std::int32_t number = 0;
  common::FILENAMEKEY key;  // the file downloaded, when download is set
  char date[6] = {};        // columns 3 to 8 of a download line
  std::uint8_t date_len = 0;
  std::int8_t caller = -1;  // a call line: 1 when the sysop calls, 0 when not; else -1
  bool download = false;
  std::uint32_t hash = 0;  // the examiner's to fill for whoever counts the download
};

// What the scan asks of each line it sees.
class LineExaminer {
 public:
  virtual ~LineExaminer() = default;
  // Fills *out from what is seen of one line; false when the line asks
  // nothing. Called on several threads at once: it may only read what the
  // examiner was given and what does not change during the scan.
  virtual bool Examine(std::string_view seen, LineOutcome* out) const = 0;
  // The same for a line the scan found by hit (see SliceLineSink::Line),
  // which an examiner may use to look at less of it.
  virtual bool ExamineFound(std::string_view seen, const TextHit& hit, LineOutcome* out) const {
    (void)hit;
    return Examine(seen, out);
  }
};

// How a log is cut up: slices of `slice` bytes, examined by `threads`
// threads besides the reading one (0: the reading thread cuts every slice).
struct LogScanShape {
  std::size_t slice;
  unsigned threads;
};

// As many threads as the process may run on at once (its affinity mask and
// any quota of its control group), up to 8, on 64 KB slices.
LogScanShape DefaultLogScanShape();

class LogScan {
 public:
  // log must be open with nothing read, and examine must outlive the scan.
  // Only the lines whose seen part holds one of texts are examined. Lines
  // are numbered only when count_lines. The log is cut as shape says, or by
  // DefaultLogScanShape when its slice is 0.
  //
  // With fold_calls, what call lines say is folded into the downloads after
  // them within each slice: a download made while the sysop is known to be
  // on is dropped, the others come with caller 0 (on after a call line in
  // the slice) or -1 (whoever the calls before the slice say), and a slice
  // that holds call lines ends with one outcome that is no download, saying
  // who is on, numbered as the last line handed out before it or its last
  // call line, whichever comes later. Applying "if caller >= 0, the sysop
  // is on when caller is 1; count a download when the sysop is not on" to
  // what is handed out then counts the same downloads as applying it to
  // every examined line.
  LogScan(platform::TextReader& log, const std::vector<ScanText>& texts,
          const LineExaminer& examine, bool count_lines, bool fold_calls,
          LogScanShape shape = {0, 0});
  ~LogScan();
  LogScan(const LogScan&) = delete;
  LogScan& operator=(const LogScan&) = delete;

  // What the next slice's lines ask, in log order, with their numbers
  // counted from the slice's start: *lines_before is the number of lines
  // before it. False at the end of the log; the outcomes stay valid until
  // the next call. A read failure takes the run-time failure path.
  bool NextBatch(std::span<const LineOutcome>* outcomes, std::int64_t* lines_before);

  // Lines of the whole log when they are counted; complete once Next
  // returned false.
  std::int64_t lines() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvanex

#endif  // COUNTER_LOG_SCAN_H_
