// Runs that depend on today's date, in process with a fixed clock.
#include <gtest/gtest.h>

#include <string>

#include "analyser/meldrake.h"
#include "analyser/tests/fixture.h"
#include "testing/capture_env.h"
#include "testing/test_support.h"

namespace meldrake_test {
namespace {

using testing_support::MakeDateTime;
using testing_support::ReadFile;
using testing_support::RunInProcess;
using testing_support::TempDir;
using testing_support::WriteFile;

// The database is made from an empty log, so it holds no entry and NEVER.LZH is a candidate for
// whatever report date the fixed clock leads to. The two rows therefore differ just in the date
// line, the warning and the report heading.
TEST(ClockTest, DateLineAndReportHeading) {
  TempDir dir;
  MakeDatabase(dir, {});
  WriteFile(dir.File("OKDATA.DAT"), "NEVER.LZH    D:\\FILES\\ Misc\r\n");
  struct Case {
    int year, month, day;
    std::string first_lines;
    std::string date_text;
  };
  const Case cases[] = {
      {1989, 8, 12, "Saturday August 12, 1989\n", "Saturday August 12, 1989"},
      {1980, 3, 4, "System date is in 1980, run results may be strange!!!\nTuesday March 4, 1980\n",
       "Tuesday March 4, 1980"},
  };
  for (const Case& c : cases) {
    // Both rows run in the same folder, so the second run has to replace the first one's
    // FILENBR.RPT for its comparison to hold.
    const auto r = RunInProcess(meldrake::Main, {"-Q"}, dir.path().string(),
                                MakeDateTime(c.year, c.month, c.day));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // Compares a prefix, because the rest of the banner follows. In the 1980 row the warning comes
    // before the date line and pushes it down by one.
    EXPECT_EQ(r.out.substr(0, c.first_lines.size()), c.first_lines);
    EXPECT_EQ(ReadFile(dir.File("FILENBR.RPT")),
              ExpectedReport(c.date_text, {"NEVER.LZH    D:\\FILES\\ Misc"}));
  }
}

TEST(ClockTest, RepeatedInProcessRunsStartAfresh) {
  // A run stopped half-way must not leave the next one its counters or its
  // open database.
  TempDir dir;
  MakeDatabase(dir, {});
  WriteFile(dir.File("OKDATA.DAT"), "NEVER.LZH\r\nNEVER.LZH\r\n");
  const auto first = RunInProcess(meldrake::Main, {"-T"}, dir.path().string());
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  const auto stopped = RunInProcess(meldrake::Main, {"-SNONE"}, dir.path().string());
  EXPECT_EQ(stopped.exit_code, 6);
  const auto again = RunInProcess(meldrake::Main, {"-T"}, dir.path().string());
  ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
  // The scan list names the same file twice and each line counts, which gives 2. A counter left
  // over from the first run would give 4.
  EXPECT_EQ(ScreenLines(again.out).back(), CountLine(2));
}

}  // namespace
}  // namespace meldrake_test
