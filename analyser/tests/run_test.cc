// Whole runs of the built analyser: what the screen shows, the report's
// pages, test and quiet mode, the help paths and exit codes, a missing or
// unopenable database, and the database left as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "analyser/tests/fixture.h"
#include "testing/test_support.h"

namespace meldrake_test {
namespace {

namespace fs = std::filesystem;
using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Runs the analyser through RunMeldrake in a temporary folder and checks exit code, screen and
// files afterwards. Most tests write a scan list from NeverCounted, whose names are missing from
// the database seeded with these entries, so its non-empty lines are the report's expected
// content. ExpectedReport also takes the first screen line of the same run, so the screen has to
// be split before the report can be compared. The help and stop tests build their own folders,
// since they need the database absent or incomplete.
const std::vector<OldEntry> kEntries = {
    {"KEPT.ZIP    ", "01 Jan 89", "15 Aug 89", "    3"},
    {"GAMES.ARC   ", "01 Jul 89", "01 Jul 89", "    2"},
};

// n scan-list lines naming files the database does not hold; line k
// (1-based) is left empty when listed in blanks.
std::vector<std::string> NeverCounted(int n, const std::vector<int>& blanks = {}) {
  std::vector<std::string> lines;
  for (int k = 1; k <= n; ++k) {
    const bool blank = std::find(blanks.begin(), blanks.end(), k) != blanks.end();
    std::string line;
    if (!blank) {
      const std::string number = std::to_string(1000 + k);
      line.append("NONE").append(number).append(".LZH D:\\FILES\\ Area ").append(number);
    }
    lines.push_back(line);
  }
  return lines;
}

// Empty scan lines are neither reported nor counted, so they are dropped before an expected report
// is built. The order is kept because the report follows the scan list.
std::vector<std::string> NonEmpty(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  for (const auto& l : lines) {
    if (!l.empty()) {
      kept.push_back(l);
    }
  }
  return kept;
}

// GoogleTest makes a new object for each test, so each one gets its own folder and a new database,
// and may rename or overwrite files freely.
class RunTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeDatabase(dir_, kEntries); }
  TempDir dir_;
};

TEST_F(RunTest, ScreenShowsSettingsProgressAndCount) {
  // Both files move together because the -O word gives one base name for the pair: "/ocounts"
  // leads to COUNTS.DAT and COUNTS.IDX.
  fs::rename(dir_.File("FILENBR.DAT"), dir_.File("COUNTS.DAT"));
  fs::rename(dir_.File("FILENBR.IDX"), dir_.File("COUNTS.IDX"));
  const auto scan = NeverCounted(120, {60});
  WriteFile(dir_.File("SCAN.LST"), CrLfLines(scan));
  const auto r = RunMeldrake(dir_, {"-sscan.lst", "/ocounts", "-Rstale", "-d06/15/1989"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto lines = ScreenLines(r.out);
  // Stops the test before lines[1] and the iterator arithmetic below could reach past a short
  // output.
  ASSERT_GE(lines.size(), static_cast<std::size_t>(kBannerLines));
  EXPECT_EQ(lines[1], "KORVANEX Ver 1.0 by Ferrowick   July 15, 1989");
  const std::vector<std::string> rest(lines.begin() + kBannerLines, lines.end());
  const std::vector<std::string> expected = {
      "",
      "The KORVANEX file is:      COUNTS.DAT",
      "The output report is:      STALE.RPT",
      "The scan list is:          SCAN.LST",
      "The date for reporting is: 19890615",
      "The program is not running in quiet mode",
      "",
      "Processing scan list SCAN.LST",
      "Working...",  // dots before lines 1, 51 and 101
      CountLine(119),
  };
  EXPECT_EQ(rest, expected);
  EXPECT_EQ(ReadFile(dir_.File("STALE.RPT")), ExpectedReport(lines[0], NonEmpty(scan)));
  EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST_F(RunTest, ReportPages) {
  struct Case {
    int candidates;
    std::size_t report_lines;
  };
  // A page takes 46 candidates and adds four lines of its own: 46 give 46 + 4 = 50 lines, while 47
  // need a second page and give 47 + 2 * 4 = 55. With no candidates the report has no lines at
  // all, not even a heading.
  for (const Case c : {Case{0, 0}, Case{1, 5}, Case{46, 50}, Case{47, 55}}) {
    // Old text is put back before each run, so the comparison also proves that the report is
    // replaced, even when nothing is listed.
    WriteFile(dir_.File("FILENBR.RPT"), "left by the counter\r\n");
    auto scan = NeverCounted(c.candidates);
    // This name is in the database and must not be reported with the date used here. It is taken
    // off again before the expected report is built, and the count must not include it.
    scan.push_back("KEPT.ZIP     not a candidate");
    WriteFile(dir_.File("OKDATA.DAT"), CrLfLines(scan));
    const auto r = RunMeldrake(dir_, {"-D01/01/1989"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string report = ReadFile(dir_.File("FILENBR.RPT"));
    scan.pop_back();
    EXPECT_EQ(report, ExpectedReport(ScreenLines(r.out).at(0), scan)) << c.candidates;
    EXPECT_EQ(ScreenLines(report).size(), c.report_lines) << c.candidates;
    EXPECT_EQ(ScreenLines(r.out).back(), CountLine(c.candidates));
  }
}

TEST_F(RunTest, TestModeExaminesTheFirstHundredLines) {
  // The empty line 10 counts towards the hundred.
  const auto scan = NeverCounted(120, {10});
  WriteFile(dir_.File("OKDATA.DAT"), CrLfLines(scan));
  const auto r = RunMeldrake(dir_, {"-T"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto lines = ScreenLines(r.out);
  // Only the last six lines are compared, which skips the banner and the file name lines covered
  // by the screen test.
  const std::vector<std::string> tail(lines.end() - 6, lines.end());
  const std::vector<std::string> expected = {
      "The program is not running in quiet mode",
      "The program IS running in test mode!",
      "",
      "Processing scan list OKDATA.DAT",
      "",  // no "Working" and no dots in test mode
      CountLine(99),
  };
  EXPECT_EQ(tail, expected);
  const std::vector<std::string> first_hundred(scan.begin(), scan.begin() + 100);
  EXPECT_EQ(ReadFile(dir_.File("FILENBR.RPT")), ExpectedReport(lines[0], NonEmpty(first_hundred)));
}

TEST_F(RunTest, QuietShowsOnlyTheBannerAndStillReports) {
  const auto scan = NeverCounted(3);
  WriteFile(dir_.File("OKDATA.DAT"), CrLfLines(scan));
  const auto r = RunMeldrake(dir_, {"-Q", "-T"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto lines = ScreenLines(r.out);
  // An exact size, not a minimum: any line after the banner would break quiet mode. It also guards
  // lines[0] below. With three scan lines the test mode limit is not reached, so the report is
  // complete.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kBannerLines)) << r.out;
  EXPECT_EQ(ReadFile(dir_.File("FILENBR.RPT")), ExpectedReport(lines[0], scan));
}

TEST_F(RunTest, LeavesBothDatabaseFilesAsTheyWere) {
  // Both files are read before the run so that they can be compared byte for byte after it.
  const std::string dat = ReadFile(dir_.File("FILENBR.DAT"));
  const std::string idx = ReadFile(dir_.File("FILENBR.IDX"));
  auto scan = NeverCounted(60);
  // One known name goes in among the candidates and one at the end. GAMES.ZIP has no entry of its
  // own, so the count stays at 60 only if the entry with the other extension is accepted for it.
  scan.insert(scan.begin() + 20, "KEPT.ZIP     found");
  scan.push_back("GAMES.ZIP    found through GAMES.ARC");
  WriteFile(dir_.File("OKDATA.DAT"), CrLfLines(scan));
  const auto r = RunMeldrake(dir_, {"-D01/01/1989"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(ScreenLines(r.out).back(), CountLine(60));
  EXPECT_EQ(ReadFile(dir_.File("FILENBR.DAT")), dat);
  EXPECT_EQ(ReadFile(dir_.File("FILENBR.IDX")), idx);
}

TEST(MeldrakeHelpTest, EveryHelpPathEndsWithCodeOne) {
  const std::vector<std::vector<std::string>> cases = {
      {},                            // no word at all
      {"-X"},                        // unknown letter
      {"-Q", "-"},                   // a word without a letter, even after -Q
      {"-D6/15/1989"},               // 9 characters
      {"-D06-15-1989"},              // no "/"
      {"-D06/1519890"},              // one "/" only
      {"-D06/15/1989", "-X", "-Q"},  // stops at the bad word: -Q is not read
  };
  // A missing database also ends with code 1, and these folders are empty, so the exit code alone
  // would not prove that help was shown. The searches for the help text tell the two apart.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    TempDir dir;
    const auto r = RunMeldrake(dir, cases[i]);
    EXPECT_EQ(r.exit_code, 1) << i << r.out;
    EXPECT_NE(r.out.find("   MELDRAKE <option>\n"), std::string::npos) << i << r.out;
    EXPECT_NE(r.out.find("      -Q             to suppress screen report, messages"),
              std::string::npos);
    EXPECT_EQ(r.out.find("-T"), std::string::npos) << "test mode stays unlisted";
    EXPECT_EQ(r.out.find("The KORVANEX file is:"), std::string::npos) << "no settings echo";
    // Help has to end the run before a report is created.
    EXPECT_FALSE(FileExists(dir.File("FILENBR.RPT")));
  }
}

TEST(MeldrakeStopTest, ScanListOrDatabaseMissing) {
  struct Case {
    std::vector<std::string> args;
    bool with_index;
    bool with_data;
    const char* message;
    int code;
  };
  // The first two cases keep the database whole, so the scan list alone causes code 6. The others
  // use quiet mode and a valid scan list, and show that error messages appear even with -Q. Losing
  // both files, only the index or only the data file gives three different messages.
  const Case cases[] = {
      {{"-SNOSUCH.LST"}, true, true, "Scan list file not found", 6},
      {{"-S"}, true, true, "Scan list file not found", 6},  // empty name
      {{"-Q"}, false, false, "Korvanex database missing", 1},
      {{"-Q"},
       false,
       true,
       "The count index FILENBR.IDX is missing; run korvanex to rebuild it from FILENBR.DAT",
       1},
      {{"-Q"}, true, false, "Korvanex database cannot be opened: FILENBR.DAT (File not found)", 1},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The complete database is made first and then reduced, so the file that stays is a real one.
    MakeDatabase(dir, kEntries);
    if (!c.with_index) {
      fs::remove(dir.File("FILENBR.IDX"));
    }
    if (!c.with_data) {
      fs::remove(dir.File("FILENBR.DAT"));
    }
    WriteFile(dir.File("OKDATA.DAT"), CrLfLines(NeverCounted(2)));
    // Each of these stops must come before the report is opened for writing, so the earlier text
    // has to survive.
    WriteFile(dir.File("FILENBR.RPT"), "earlier report\r\n");
    // Taken before the run, and only when the index exists, because a removed file has nothing to
    // compare.
    const std::string idx = c.with_index ? ReadFile(dir.File("FILENBR.IDX")) : "";
    const auto r = RunMeldrake(dir, c.args);
    EXPECT_EQ(r.exit_code, c.code) << c.message << r.out << r.err;
    const auto lines = ScreenLines(r.out);
    EXPECT_EQ(lines.back(), c.message) << r.out;
    EXPECT_EQ(ReadFile(dir.File("FILENBR.RPT")), "earlier report\r\n") << c.message;
    if (c.with_index) {
      EXPECT_EQ(ReadFile(dir.File("FILENBR.IDX")), idx) << c.message;
    }
    EXPECT_FALSE(FileExists(dir.File("KEYFILE.ERR"))) << c.message;
  }
}

TEST_F(RunTest, ReportThatCannotBeCreatedEndsWithItsErrorNumber) {
  WriteFile(dir_.File("OKDATA.DAT"), CrLfLines(NeverCounted(2)));
  fs::create_directory(dir_.File("STALE.RPT"));  // a folder in the report's place
  const auto r = RunMeldrake(dir_, {"-Q", "-RSTALE"});
  EXPECT_EQ(r.exit_code, 5) << r.out << r.err;  // access denied
  // The message naming the report goes to the error stream. The screen therefore still holds the
  // banner alone, as the next check requires.
  EXPECT_NE(r.err.find("STALE.RPT"), std::string::npos) << r.err;
  EXPECT_EQ(ScreenLines(r.out).size(), static_cast<std::size_t>(kBannerLines)) << r.out;
}

}  // namespace
}  // namespace meldrake_test
