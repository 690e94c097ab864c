// The candidate rule and the forms of scan-list lines, end to end on
// databases made by the real counter.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "analyser/tests/fixture.h"
#include "testing/test_support.h"

namespace meldrake_test {
namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Dates with their year come from the older count file the counter converts;
// FRESH.LZH is counted from a log line, so its first date is this or last
// year's 21 August and its last date stays blank.
const std::vector<OldEntry> kEntries = {
    {"LASTAFT.ZIP ", "01 Jan 89", "15 Aug 89", "    3"},
    {"GAMES.ARC   ", "01 Jul 89", "01 Jul 89", "    2"},
    {"CONVERT.LZH ", "21 Aug 89", "         ", "    1"},
};
const char kLog[] = "= 21 Aug 07:24:51 MAX  DL-Z D:\\FILES\\UTIL\\FRESH.LZH\r\n";

class CandidateRuleTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeDatabase(dir_, kEntries, kLog); }
  TempDir dir_;
};

struct RuleCase {
  const char* name;  // the first 12 columns of the scan-list line
  const char* date;  // -D value
  bool candidate;
  const char* why;
};

const RuleCase kRuleCases[] = {
    {"NEVER.LZH   ", "08/15/1989", true, "no entry"},
    {"LASTAFT.ZIP ", "08/14/1989", false, "last download after the date"},
    {"LASTAFT.ZIP ", "08/15/1989", true, "last download on the date"},
    {"LASTAFT.ZIP ", "08/16/1989", true, "last download before the date"},
    {"FRESH.LZH   ", "08/15/1989", false, "first after the date, last blank"},
    {"CONVERT.LZH ", "08/20/1989", false, "first after the date, last 19000000"},
    {"CONVERT.LZH ", "08/21/1989", true, "first on the date, last 19000000"},
    {"GAMES.ZIP   ", "06/30/1989", false, ".ARC entry downloaded after the date"},
    {"GAMES.ZIP   ", "07/01/1989", true, ".ARC entry downloaded on the date"},
    {"GAMES.ZIP   ", "07/02/1989", true, ".ARC entry downloaded before the date"},
    {"GAMES.ZIPOLD", "06/30/1989", false, "text after .ZIP dropped for the .ARC name"},
    {"GAMES.ZIPOLD", "07/01/1989", true, "text after .ZIP dropped for the .ARC name"},
    {"GAMES.ARC   ", "06/30/1989", false, "the .ARC entry itself"},
    {"LASTAFT.ARC ", "08/14/1989", true, "no fallback from .ARC to .ZIP"},
};

TEST_F(CandidateRuleTest, EachCaseAgainstItsReportDate) {
  // One run per report date, over the names of that date's cases.
  std::map<std::string, std::vector<const RuleCase*>> by_date;
  for (const RuleCase& c : kRuleCases) {
    by_date[c.date].push_back(&c);
  }
  for (const auto& [date, cases] : by_date) {
    std::vector<std::string> scan, expected;
    for (const RuleCase* c : cases) {
      const std::string line = std::string(c->name) + "D:\\FILES\\     Area " + c->why;
      scan.push_back(line);
      if (c->candidate) {
        expected.push_back(line);
      }
    }
    WriteFile(dir_.File("SCAN.LST"), CrLfLines(scan));
    const auto r = RunMeldrake(dir_, {"-SSCAN.LST", "-D" + date});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string current_date = ScreenLines(r.out).at(0);
    EXPECT_EQ(ReadFile(dir_.File("FILENBR.RPT")), ExpectedReport(current_date, expected))
        << "report date " << date;
    EXPECT_EQ(ScreenLines(r.out).back(), CountLine(static_cast<int>(expected.size())));
  }
}

TEST_F(CandidateRuleTest, LineForms) {
  const std::string long_line = "NEVER2.LZH  " + std::string(130, 'x');
  struct Form {
    std::string line;
    bool candidate;
  };
  // Report date 06/30/1989: every entry of the database was downloaded after it.
  const Form forms[] = {
      {"GAMES.ZIP", false},                       // short, found through GAMES.ARC
      {"LASTAFT.ZIP", false},                     // short: filled, found
      {"fresh.lzh", false},                       // short, lower case
      {"", false},                                // skipped
      {"lastaft.zip D:\\FILES\\  Utils", false},  // looked up in upper case
      {"FRESH.LZH Compressor of 1989", false},    // one blank ends the name
      {"FRESH.LZH\tCompressor", false},           // so does a tab
      {"GAMES.ZIP Arcade games", false},          // and the .ARC name is tried after it
      {"LASTAFT.ZIPX", true},                     // all 12 columns are the name
      {"never.lzh   D:\\FILES\\  Misc", true},    // reported as written
      {"NEVER.LZH\tby tab", true},
      {"NEVER.LZH   twice", true},
      {"NEVER.LZH   twice", true},
      {long_line, true},
  };
  std::vector<std::string> scan, expected;
  for (const Form& f : forms) {
    scan.push_back(f.line);
    if (f.candidate) {
      expected.push_back(f.line.substr(0, 128));
    }
  }
  WriteFile(dir_.File("SCAN.LST"), CrLfLines(scan));
  const auto r = RunMeldrake(dir_, {"-SSCAN.LST", "-D06/30/1989"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(dir_.File("FILENBR.RPT")), ExpectedReport(ScreenLines(r.out).at(0), expected));
  EXPECT_EQ(ScreenLines(r.out).back(), CountLine(static_cast<int>(expected.size())));
}

}  // namespace
}  // namespace meldrake_test
