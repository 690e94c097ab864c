// The command line: the help screen and its exit code, the settings echo,
// and the -D and -L value rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "counter/params.h"
#include "counter/tests/counter_fixture.h"

namespace counter_test {
namespace {

using testing_support::FileExists;
using testing_support::TempDir;
using testing_support::WriteFile;

const std::vector<std::string> kHelpFromLine2 = {
    "By running this program against your OPUS 1.03b log files, you",
    "can determine how often a file is being downloaded.  The program",
    "counts displays as a downloads.  Run this program right before",
    "throwing away the user log.",
    "",
    "   KORVANEX <filename><option>",
    "",
    "... where <filename> is the name of your Opus log file.",
    "    and <option> is any of the optional run parameters.",
    "",
    "      -Sxxxxx_xxxxx to delete name from counts",
    "      -Rxxxxxxxxxxx to name the output report",
    "      -Dxxxxx       to delete files with counts less than xxxxx",
    "      -Q            to suppress screen report, messages",
    "      -Z            to make .ARC file extensions equal to .ZIP",
    "      -Mx:\\xxxxxxxx to suppress a subdirectory from counts",
    "      -Lxx/xx/xxxx  to delete files not downloaded since mm/dd/yyyy",
    "",
};

TEST(HelpScreen, EveryWrongCallShowsItAndExitsOneWithoutTouchingTheDatabase) {
  struct Case {
    std::vector<std::string> args;
    bool log_not_found;
  };
  const Case cases[] = {
      {{}, false},
      {{"missing.log"}, true},
      {{"-Q", "day.log"}, true},  // an option first is taken for the log
      {{"day.log", "-X"}, false},
      {{"day.log", "-Q", "-X"}, false},
      {{"day.log", "-"}, false},  // a word without an option letter
      {{"day.log", "Q"}, false},
      {{"day.log", "-L8/21/1989"}, false},  // 9 characters
      {{"day.log", "-L08-21-1989"}, false},
      {{"day.log", "-L08/21-1989"}, false},
      {{"day.log", "-L"}, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir.File("day.log"), Log({OpusDl("C:\\FILES\\GAMES.ZIP")}));
    const auto r = RunCounter(dir.path().string(), c.args);
    std::string shown;
    for (const auto& a : c.args) {
      shown += a + " ";
    }
    SCOPED_TRACE(shown);
    EXPECT_EQ(r.exit_code, 1);
    const auto lines = Lines(r.out);
    ASSERT_GE(lines.size(), 3 + kHelpFromLine2.size() + 4);
    EXPECT_EQ(lines[0], "Monday August 21, 1989");
    EXPECT_EQ(lines[1], "KORVANEX Ver 3.12 by Ferrowick   August 12, 1989");
    std::size_t help = 3;
    if (c.log_not_found) {
      EXPECT_EQ(lines[help++], "Log file not found");
    }
    ASSERT_EQ(lines.size(), help + 1 + kHelpFromLine2.size() + 4) << r.out;
    EXPECT_FALSE(lines[help].empty());  // what this program derives from
    for (std::size_t i = 0; i < kHelpFromLine2.size(); ++i) {
      EXPECT_EQ(lines[help + 1 + i], kHelpFromLine2[i]);
    }
    for (std::size_t i = help + 1 + kHelpFromLine2.size(); i + 1 < lines.size(); ++i) {
      EXPECT_EQ(lines[i].substr(0, 4), "    ");  // the three closing lines
    }
    EXPECT_EQ(lines.back(), "");
    EXPECT_EQ(r.out.find("The KORVANEX file is:"), std::string::npos);
    EXPECT_FALSE(FileExists(dir.File("FILENBR.DAT")));
    EXPECT_FALSE(FileExists(dir.File("FILENBR.IDX")));
    EXPECT_FALSE(FileExists(dir.File("FILENBR.RPT")));
  }
}

TEST(HelpScreen, NamesNoRealPersonNumberOrAddress) {
  TempDir dir;
  const auto r = RunCounter(dir.path().string(), {});
  for (const char* word : {"Fido", "BBS:", "Phone", "phone", "(", "@", "Box", "Street"}) {
    EXPECT_EQ(r.out.find(word), std::string::npos) << word;
  }
}

TEST(StartUp, WarnsAboutA1980ClockAndShowsTheBannerAlsoInQuietMode) {
  TempDir dir;
  WriteFile(dir.File("day.log"), "");
  const auto r = RunCounter(dir.path().string(), {"day.log", "-Q"}, Today(1980, 1, 1));
  EXPECT_EQ(r.exit_code, 0);
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], "System date is in 1980, run results may be strange!!!");
  EXPECT_EQ(lines[1], "Tuesday January 1, 1980");
  EXPECT_EQ(lines[2], "KORVANEX Ver 3.12 by Ferrowick   August 12, 1989");
  EXPECT_FALSE(lines[3].empty());  // the contact line
}

TEST(Settings, EchoShowsEveryOptionAfterAllWordsAreRead) {
  TempDir dir;
  WriteFile(dir.File("day.log"), "");
  const auto r =
      RunCounter(dir.path().string(), {"day.log", "-SJohn_Q_Public", "/rmonthly.txt", "-Oabc",
                                       "-D$10", "-Mx:\\Priv", "-L08/21/1989", "-z", "-T", "-D12"});
  EXPECT_EQ(r.exit_code, 0);
  const auto lines = Lines(r.out);
  const std::vector<std::string> echo = {
      "",
      "The KORVANEX file is:      ABC.DAT",
      "The output report is:      MONTHLY.TXT.RPT",
      "The sysop name is:         John Q_Public",
      "The date to delete prior:  19890821",
      "The matrix exclude path:   x:\\Priv",
      "The minimum count to keep:       12",
      "The program is not running in quiet mode",
      "The program will treat .ARC = .ZIP!",
      "The program IS running in test mode!",
      "",
  };
  ASSERT_GE(lines.size(), 3 + echo.size());
  for (std::size_t i = 0; i < echo.size(); ++i) {
    EXPECT_EQ(lines[3 + i], echo[i]);
  }
  EXPECT_TRUE(FileExists(dir.File("ABC.DAT")));
  EXPECT_TRUE(FileExists(dir.File("ABC.IDX")));
  EXPECT_TRUE(FileExists(dir.File("MONTHLY.TXT.RPT")));
  EXPECT_FALSE(FileExists(dir.File("FILENBR.DAT")));
}

TEST(Settings, QuietAnywhereSuppressesEchoProgressAndList) {
  TempDir dir;
  WriteFile(dir.File("day.log"), Log({OpusDl("C:\\FILES\\GAMES.ZIP")}));
  const auto r = RunCounter(dir.path().string(), {"day.log", "-Dabc", "-q"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(Lines(r.out).size(), 3u) << r.out;
  EXPECT_EQ(ReadCounts(dir.path().string()).size(), 1u);
}

TEST(WholeNumber, FollowsTheRuleAndGivesZeroOutsideSixteenBits) {
  const std::pair<const char*, int> cases[] = {
      {"", 0},       {"abc", 0},         {"12", 12},
      {"   12", 12}, {"+7", 7},          {"-3", -3},
      {"$10", 16},   {"$7fff", 32767},   {"-$10", -16},
      {"$8000", 0},  {"$FFFF", 0},       {"32767", 32767},
      {"32768", 0},  {"-32768", -32768}, {"-32769", 0},
      {"12 ", 0},    {"1x", 0},          {"$", 0},
      {"-", 0},      {"+-1", 0},         {"99999999999999999999999", 0},
      {"$G", 0},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(korvanex::ReadWholeNumber(text), want) << '"' << text << '"';
  }
}

TEST(DeleteDate, TakesMonthDayYearApartWithoutTestingDigits) {
  const std::pair<const char*, const char*> cases[] = {
      {"08/21/1989", "19890821"}, {"ab/cd/efgh", "efghabcd"}, {"1/234567/8", "81234567"},
      {"1/2/345678", "345612"},   {"8/21/1989", nullptr},     {"08-21-1989", nullptr},
      {"08/21-1989", nullptr},    {"12345678/9", nullptr},    {"08/21/19890", nullptr},
  };
  for (const auto& [value, want] : cases) {
    common::STR8 date;
    const bool ok = korvanex::ReadDeleteDate(value, &date);
    EXPECT_EQ(ok, want != nullptr) << value;
    if (ok && want != nullptr) {
      EXPECT_EQ(date.str(), want) << value;
    }
  }
}

}  // namespace
}  // namespace counter_test
