// Shared by the analyser's tests: count databases made by running the real
// counter in a temporary folder, scan lists, and the expected report bytes.
#ifndef ANALYSER_TESTS_FIXTURE_H_
#define ANALYSER_TESTS_FIXTURE_H_

#include <string>
#include <vector>

#include "testing/test_support.h"

namespace meldrake_test {

// One record of the counter's older flat count file, which the counter
// converts on first use; its dates carry their year ("01 Jul 89"), so the
// database gets exact dates whatever today's date is.
struct OldEntry {
  std::string name;   // stored as given
  std::string first;  // "dd Mmm yy"
  std::string last;   // "dd Mmm yy", or "         " for none
  std::string count;  // decimal text, e.g. "    1"
};

// The 39-byte records of the older count file.
std::string OldCountFile(const std::vector<OldEntry>& entries);

// Makes FILENBR.DAT/.IDX in dir by running korvanex (quiet) over log, after
// placing the older count file when entries are given. Fails the test when
// the counter does not end with 0.
void MakeDatabase(const testing_support::TempDir& dir, const std::vector<OldEntry>& entries,
                  const std::string& log = {});

testing_support::ProcessResult RunMeldrake(const testing_support::TempDir& dir,
                                           const std::vector<std::string>& args);

// Lines joined with CR LF after each.
std::string CrLfLines(const std::vector<std::string>& lines);

// The report the analyser writes for these candidate lines.
std::string ExpectedReport(const std::string& current_date,
                           const std::vector<std::string>& candidates);

// The lines of screen output, without their line ends.
std::vector<std::string> ScreenLines(const std::string& out);

// The closing screen line of a run that found n candidates.
std::string CountLine(int n);

// The three lines every run starts with (no 1980 warning in these runs).
inline constexpr int kBannerLines = 3;

}  // namespace meldrake_test

#endif  // ANALYSER_TESTS_FIXTURE_H_
