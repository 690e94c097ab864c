// Shared pieces of the counter tests: log lines in the columns real boards
// write, runs of the program (in-process with a fixed clock, or as a child
// process), and the count database read back through the dataset layer.
#ifndef COUNTER_TESTS_COUNTER_FIXTURE_H_
#define COUNTER_TESTS_COUNTER_FIXTURE_H_

#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/count_record.h"
#include "counter/korvanex.h"
#include "testing/capture_env.h"
#include "testing/test_support.h"

namespace counter_test {

// "S DD Mon HH:MM:SS TAG  text": status character, date (columns 3 to 8),
// a time, the four-character program tag and the event text from column 24.
std::string LogLine(char status, std::string_view date, std::string_view tag,
                    std::string_view text);
// Common lines on 21 Aug unless a date is given.
std::string OpusDl(std::string_view path, std::string_view date = "21 Aug");
std::string MaxDl(std::string_view path, std::string_view date = "21 Aug");
std::string BinkSent(std::string_view path, std::string_view date = "21 Aug");
std::string OpusDisplay(std::string_view path, std::string_view date = "21 Aug");
std::string Calling(std::string_view name, std::string_view date = "21 Aug");
// Maximus's line when a caller leaves.
std::string OffLine(std::string_view name, std::string_view date = "21 Aug");
// Lines joined with CR LF, each line ended.
std::string Log(const std::vector<std::string>& lines);

// The counter's run as options say (how the log is cut, which scan).
testing_support::ProgramBody CounterWith(korvanex::RunOptions options);
// The counter's run with the fast scan cutting the log as shape says.
testing_support::ProgramBody CounterCutting(korvanex::LogScanShape shape);

// 12-character key of a bare name.
std::string Key(std::string_view name);

struct Entry {
  std::string first;
  std::string last;
  int count = 0;
  bool operator==(const Entry& o) const = default;
};
inline void PrintTo(const Entry& e, std::ostream* os) {
  *os << "{first '" << e.first << "', last '" << e.last << "', count " << e.count << "}";
}
using Counts = std::map<std::string, Entry>;  // by index key

// The whole database in dir, through the dataset layer; also checks that
// each record's FILENAME is its key.
Counts ReadCounts(const std::string& dir, const std::string& base = "FILENBR");
// Writes a database holding exactly the given entries.
void WriteCounts(const std::string& dir, const Counts& counts, const std::string& base = "FILENBR");

// A fixed "today" for in-process runs: Monday August 21, 1989 by default.
platform::DateTime Today(int year = 1989, int month = 8, int day = 21);

// The counter run in-process, in dir, with the clock at today.
testing_support::InProcessResult RunCounter(const std::string& dir,
                                            const std::vector<std::string>& args,
                                            platform::DateTime today = Today());

// The built program run as a child process in dir.
testing_support::ProcessResult RunBinary(const std::string& dir,
                                         const std::vector<std::string>& args);

// Splits screen output into lines (without the line ends).
std::vector<std::string> Lines(const std::string& text, std::string_view end = "\n");

}  // namespace counter_test

#endif  // COUNTER_TESTS_COUNTER_FIXTURE_H_
