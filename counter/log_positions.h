// How far each log was counted, so that a log seen again is counted only
// from where the last run stopped: the positions file, its byte layout, and
// the decision where a run starts.
#ifndef COUNTER_LOG_POSITIONS_H_
#define COUNTER_LOG_POSITIONS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "counter/refusal.h"
#include "platform/text_reader.h"

namespace korvanex {

// What is remembered of one log.
struct LogPosition {
  std::string log;          // its name as typed on the run that counted it
  std::uint64_t bytes = 0;  // counted up to this offset
  std::uint32_t lines = 0;  // the lines in those bytes
  // Checksums of the first and of the last bytes of the counted part.
  std::uint32_t start_length = 0;
  std::uint32_t start_crc = 0;
  std::uint32_t tail_length = 0;
  std::uint32_t tail_crc = 0;
  bool sysop_on = false;   // the sysop was on where counting stopped
  bool ended = false;      // a Ctrl-Z within the counted part ends the log
  std::string counted_on;  // yyyymmdd: the run that counted up to bytes
  std::string seen_on;     // yyyymmdd: the last run that saw the log
  bool operator==(const LogPosition&) const = default;
};

// The bytes of the start and tail checksums, at most.
inline constexpr std::uint32_t kPrintBytes = 4096;
// Entries not seen for longer are dropped.
inline constexpr int kKeptDays = 90;
// At most this many entries are kept, the most recently seen.
inline constexpr std::size_t kMostPositions = 256;

std::string EncodePositions(const std::vector<LogPosition>& entries);
// False, with *why saying what is wrong, when bytes are not a sound
// positions file.
bool DecodePositions(std::string_view bytes, std::vector<LogPosition>* entries, std::string* why);

// What a run makes of a log, given what is remembered.
struct StartDecision {
  enum Kind {
    kNew,      // nothing remembered of it: counted whole
    kResume,   // counted from `begin` on
    kShorter,  // shorter than its counted part: counted whole
    kChanged,  // its counted part is no longer what was counted: whole
    kRecount,  // remembered, but counted whole as asked
  };
  Kind kind = kNew;
  int entry = -1;           // the entry it matched, when any
  std::uint64_t begin = 0;  // where counting starts
};

// The log's bytes that the decision looks at, read on demand.
class LogBytes {
 public:
  virtual ~LogBytes() = default;
  virtual std::uint64_t size() const = 0;
  // The bytes [offset, offset + n) within size(); false when they cannot be
  // read.
  virtual bool Read(std::uint64_t offset, std::size_t n, std::string* out) = 0;
};

// Which entry, if any, the log named name is, and where its counting starts.
// A read that fails gives kNew, so that nothing is skipped on a guess.
StartDecision DecideStart(const std::vector<LogPosition>& entries, const std::string& name,
                          LogBytes& log, bool recount);

// The one screen line for a decision, empty for kNew.
std::string DecisionLine(const StartDecision& d, const std::vector<LogPosition>& entries,
                         const std::string& name);

// Days from 1 January 1970 of a yyyymmdd date; false when it is none.
bool DayNumber(std::string_view yyyymmdd, std::int64_t* day);

// The positions of one run, from StartFromPositions to RememberPositions.
struct RunPositions {
  bool active = false;
  bool existed = false;
  std::string file;
  std::vector<LogPosition> entries;
  StartDecision decision;
  const platform::TextReader* log = nullptr;
  std::uint64_t size = 0;
  std::uint32_t start_crc = 0;
  std::uint32_t tail_crc = 0;
};

struct Settings;
struct RunState;

// The run's use of the positions, in the order of its main sequence: after
// recovery and before the database is opened, decides where the log's
// counting starts, says so, and limits the log to that part and to its
// length now (setting run.lines_before and run.SYSOPCALL for a resumed
// log); after the report, before the database is closed, stores the new
// positions in the database's transaction. A positions file that is
// damaged or cannot be read refuses the run before anything is changed.
[[nodiscard]] Refusal StartFromPositions(const Settings& settings, RunState& run,
                                         platform::TextReader& log);
void RememberPositions(const Settings& settings, RunState& run);
// Whether this run will remember how far it counted, and so must count the
// log's lines.
bool PositionsKept(const Settings& settings, const RunState& run);

}  // namespace korvanex

#endif  // COUNTER_LOG_POSITIONS_H_
