// The command line: the help screen and its exit code, the settings echo,
// and the -D and -L value rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "counter/params.h"
#include "counter/tests/counter_fixture.h"

namespace counter_test {
namespace {

namespace fs = std::filesystem;
using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Every file under dir, by its path below dir, with its bytes.
std::map<std::string, std::string> Files(const TempDir& dir) {
  // Comparing two of these maps finds a file that was added, removed or altered. Folders
  // themselves are not recorded.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    if (e.is_regular_file()) {
      files[fs::relative(e.path(), dir.path()).string()] = ReadFile(e.path().string());
    }
  }
  return files;
}

// Used for trace messages, so the blank after the last word does no harm.
std::string Joined(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) {
    s += w + " ";
  }
  return s;
}

// Starts at the second line of the help text; the first is tested only for not being empty.
// Element 5 is the usage line, which another test looks up by position.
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
    "      -Dxxxxx       to delete files with counts of xxxxx or less",
    "      -Q            to suppress screen report, messages",
    "      -Z            to make .ARC file extensions equal to .ZIP",
    "      -Mx:\\xxxxxxxx to suppress a subdirectory from counts",
    "      -Lxx/xx/xxxx  to delete files not downloaded since mm/dd/yyyy",
    "",
};

TEST(HelpScreen, EveryWrongCallShowsItAndExitsOneWithoutTouchingTheDatabase) {
  // log_not_found and why each stand for one optional line between the banner and the help text.
  struct Case {
    std::vector<std::string> args;
    bool log_not_found;
    std::string why;  // the line before the help text, if any
  };
  // The first word is the log's name whatever it looks like, so "-Q" in front counts as a missing
  // log. An unknown option letter gets the help screen without a reason, while a stray word or a
  // bad date gets a line quoting it.
  const Case cases[] = {
      {{}, false, ""},
      {{"missing.log"}, true, ""},
      {{"-Q", "day.log"}, true, ""},  // an option first is taken for the log
      {{"day.log", "-X"}, false, ""},
      {{"day.log", "-Q", "-X"}, false, ""},
      {{"day.log", "-"}, false, ""},  // a word without an option letter
      {{"day.log", "Q"}, false, R"(Not an option: "Q" (an option begins with - or /))"},
      {{"day.log", "-L8/21/1989"},
       false,
       R"(Not a date: "-L8/21/1989" (write it mm/dd/yyyy or yyyy-mm-dd))"},
      {{"day.log", "-L"}, false, R"(Not a date: "-L" (write it mm/dd/yyyy or yyyy-mm-dd))"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // day.log exists in each case, so only a different first word can lead to "Log file not
    // found".
    WriteFile(dir.File("day.log"), Log({OpusDl("C:\\FILES\\GAMES.ZIP")}));
    const auto r = RunCounter(dir.path().string(), c.args);
    std::string shown;
    for (const auto& a : c.args) {
      shown += a + " ";
    }
    SCOPED_TRACE(shown);
    EXPECT_EQ(r.exit_code, 1);
    const auto lines = Lines(r.out);
    // The smallest possible length is checked before any line is indexed.
    ASSERT_GE(lines.size(), 3 + kHelpFromLine2.size() + 4);
    EXPECT_EQ(lines[0], "Monday August 21, 1989");
    EXPECT_EQ(lines[1], "KORVANEX Ver 3.12 by Ferrowick   August 12, 1989");
    std::size_t help = 3;
    if (c.log_not_found) {
      EXPECT_EQ(lines[help++], "Log file not found");
    }
    if (!c.why.empty()) {
      EXPECT_EQ(lines[help++], c.why);
    }
    // After the first help line come the 18 listed above, three closing lines and an empty one.
    // Without an optional line that makes 3 + 1 + 18 + 4 = 26 lines, with one it makes 27.
    ASSERT_EQ(lines.size(), help + 1 + kHelpFromLine2.size() + 4) << r.out;
    EXPECT_FALSE(lines[help].empty());  // what this program derives from
    for (std::size_t i = 0; i < kHelpFromLine2.size(); ++i) {
      EXPECT_EQ(lines[help + 1 + i], kHelpFromLine2[i]);
    }
    for (std::size_t i = help + 1 + kHelpFromLine2.size(); i + 1 < lines.size(); ++i) {
      EXPECT_EQ(lines[i].substr(0, 4), "    ");  // the three closing lines
    }
    EXPECT_EQ(lines.back(), "");
    // No settings echo and no files: the run ended before the database was opened or created.
    EXPECT_EQ(r.out.find("The KORVANEX file is:"), std::string::npos);
    EXPECT_FALSE(FileExists(dir.File("FILENBR.DAT")));
    EXPECT_FALSE(FileExists(dir.File("FILENBR.IDX")));
    EXPECT_FALSE(FileExists(dir.File("FILENBR.RPT")));
  }
}

TEST(HelpScreen, NamesNoRealPersonNumberOrAddress) {
  TempDir dir;
  const auto r = RunCounter(dir.path().string(), {});
  // A plain, case-sensitive search of the whole output, which is why "phone" is listed in both
  // spellings. The lone "(" rules out any bracketed text on the screen.
  for (const char* word : {"Fido", "BBS:", "Phone", "phone", "(", "@", "Box", "Street"}) {
    EXPECT_EQ(r.out.find(word), std::string::npos) << word;
  }
}

TEST(StartUp, WarnsAboutA1980ClockAndShowsTheBannerAlsoInQuietMode) {
  TempDir dir;
  WriteFile(dir.File("day.log"), "");
  // The date is handed in, so the test does not depend on the machine's clock.
  const auto r = RunCounter(dir.path().string(), {"day.log", "-Q"}, Today(1980, 1, 1));
  EXPECT_EQ(r.exit_code, 0);
  const auto lines = Lines(r.out);
  // The warning comes first and moves the three banner lines down by one. An empty log in quiet
  // mode adds nothing more.
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], "System date is in 1980, run results may be strange!!!");
  EXPECT_EQ(lines[1], "Tuesday January 1, 1980");
  EXPECT_EQ(lines[2], "KORVANEX Ver 3.12 by Ferrowick   August 12, 1989");
  EXPECT_FALSE(lines[3].empty());  // the contact line
}

TEST(Settings, EchoShowsEveryOptionAfterAllWordsAreRead) {
  TempDir dir;
  WriteFile(dir.File("day.log"), "");
  // The words cover both option signs and both letter cases. -D is given twice and the later one
  // wins, so the echo shows 12 and not the 16 that $10 stands for.
  const auto r =
      RunCounter(dir.path().string(), {"day.log", "-SJohn_Q_Public", "/rmonthly.txt", "-Oabc",
                                       "-D$10", "-Mx:\\Priv", "-L08/21/1989", "-z", "-T", "-D12"});
  EXPECT_EQ(r.exit_code, 0);
  const auto lines = Lines(r.out);
  // Only the first underscore of the name becomes a blank. File names are put in capitals, and
  // .RPT is added even after .txt, while the path given with -M keeps its case.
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
  // The database and report are created under the given names even in test mode, and the default
  // name is not used.
  EXPECT_TRUE(FileExists(dir.File("ABC.DAT")));
  EXPECT_TRUE(FileExists(dir.File("ABC.IDX")));
  EXPECT_TRUE(FileExists(dir.File("MONTHLY.TXT.RPT")));
  EXPECT_FALSE(FileExists(dir.File("FILENBR.DAT")));
}

TEST(Settings, QuietAnywhereSuppressesEchoProgressAndList) {
  TempDir dir;
  WriteFile(dir.File("day.log"), Log({OpusDl("C:\\FILES\\GAMES.ZIP")}));
  // -Dabc reads as 0, so the one entry, with a count of 1, is above the limit and stays.
  const auto r = RunCounter(dir.path().string(), {"day.log", "-Dabc", "-q"});
  EXPECT_EQ(r.exit_code, 0);
  // What remains is the three banner lines.
  EXPECT_EQ(Lines(r.out).size(), 3u) << r.out;
  EXPECT_EQ(ReadCounts(dir.path().string()).size(), 1u);
}

TEST(WholeNumber, FollowsTheRuleAndGivesZeroOutsideSixteenBits) {
  // Leading blanks are allowed, trailing ones are not. One sign may come first, then decimal
  // digits or $ and hex digits. Values outside -32768 to 32767 give 0 and do not wrap: $8000 is
  // 32768, so it gives 0, while -32768 still fits.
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

// The built program: a date it cannot read or a word that is no option
// stops it after one line naming the word, before the database is touched.
TEST(CommandLine, BadDatesAndStrayWordsChangeNothing) {
  // words follow the log's name on the command line; why is the exact line expected ahead of the
  // help screen.
  struct Case {
    std::vector<std::string> words;
    std::string why;
  };
  auto bad_date = [](const std::string& word) {
    return "Not a date: \"" + word + "\" (write it mm/dd/yyyy or yyyy-mm-dd)";
  };
  auto stray = [](const std::string& word) {
    return "Not an option: \"" + word + "\" (an option begins with - or /)";
  };
  // The dates fail for different reasons: no such month, no such day in that month, no leap year,
  // letters, or slashes with the year first. "Doe" matters because, read as an option with its
  // first character skipped, it would be -O with the value e and create E.DAT.
  const Case cases[] = {
      {{"-L20/08/2026"}, bad_date("-L20/08/2026")},  // day and month swapped
      {{"-L13/45/2026"}, bad_date("-L13/45/2026")},
      {{"-Lab/cd/efgh"}, bad_date("-Lab/cd/efgh")},
      {{"-L02/29/2025"}, bad_date("-L02/29/2025")},
      {{"-L04/31/2026"}, bad_date("-L04/31/2026")},
      {{"-l2026-02-30"}, bad_date("-l2026-02-30")},
      {{"-L2026/08/20"}, bad_date("-L2026/08/20")},
      {{"-Q", "/L00/10/2026"}, bad_date("/L00/10/2026")},
      {{"-SJane", "Doe"}, stray("Doe")},  // a name given without quotes
      {{"-Q", "report"}, stray("report")},
      {{"-L08/21/1989", "x", "-Q"}, stray("x")},
      {{"-Q", ""}, stray("")},
  };
  TempDir dir;
  const std::string d = dir.path().string();
  WriteFile(dir.File("day.log"), Log({OpusDl("C:\\FILES\\GAMES.ZIP")}));
  // A good run comes first, so there is a database and a report that the bad calls could spoil.
  ASSERT_EQ(RunBinary(d, {"day.log", "-Q"}).exit_code, 0);
  const auto before = Files(dir);
  // The cases share one folder, since none of them may change it.
  for (const Case& c : cases) {
    std::vector<std::string> args = {"day.log"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    SCOPED_TRACE(Joined(args));
    const auto r = RunBinary(d, args);
    EXPECT_EQ(r.exit_code, 1);
    const auto lines = Lines(r.out);
    ASSERT_GT(lines.size(), 12u) << r.out;
    EXPECT_EQ(lines[3], c.why);
    EXPECT_EQ(lines[5], kHelpFromLine2[0]);  // the help screen follows
    EXPECT_EQ(lines[10], "   KORVANEX <filename><option>");
    EXPECT_EQ(r.out.find("The KORVANEX file is:"), std::string::npos);
    EXPECT_EQ(Files(dir), before);  // no E.DAT, the database and report as they were
  }
}

TEST(CommandLine, DeleteDateInEitherFormPrunesTheSame) {
  // word is the option as typed, shown the yyyymmdd form that both spellings must come to.
  struct Case {
    const char* word;
    const char* shown;
  };
  const Case cases[] = {
      {"-L08/20/2026", "20260820"},
      {"-L2026-08-20", "20260820"},
      {"-L02/29/2024", "20240229"},
      {"-L2024-02-29", "20240229"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    TempDir dir;
    const std::string d = dir.path().string();
    WriteFile(dir.File("empty.log"), "");
    // The last dates lie on and around the dates tried. After 20260820 comes only AUG21.ZIP; after
    // 20240229 come MAR01.ZIP, AUG20.ZIP and AUG21.ZIP.
    WriteCounts(d, {{Key("FEB28.ZIP"), {"20240101", "20240228", 3}},
                    {Key("FEB29.ZIP"), {"20240101", "20240229", 3}},
                    {Key("MAR01.ZIP"), {"20240101", "20240301", 3}},
                    {Key("AUG20.ZIP"), {"20260101", "20260820", 3}},
                    {Key("AUG21.ZIP"), {"20260101", "20260821", 3}}});
    const auto r = RunBinary(d, {"empty.log", c.word});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // Without -Q the echo is printed, so the parsed date can be read from it directly.
    EXPECT_NE(r.out.find(std::string("\nThe date to delete prior:  ") + c.shown + "\n"),
              std::string::npos)
        << r.out;
    // Kept: the entries last downloaded after the date.
    Counts kept;
    for (const auto& [key, e] : ReadCounts(d)) {
      // Dates are strings of eight digits with the year first, so comparing them as text puts them
      // in date order. An entry last downloaded on the date itself is not kept.
      if (e.last > c.shown) {
        kept[key] = e;
      }
    }
    EXPECT_FALSE(kept.empty());
    EXPECT_EQ(ReadCounts(d), kept);
  }
}

TEST(FileNames, UnixPathsInEveryFileOptionKeepTheirFolders) {
  TempDir dir;
  const std::string d = dir.path().string();
  // Makes for a path far longer than a DOS name, to show that none of it is cut off.
  const std::string folder70(70, 'l');
  for (const char* sub : {"data", "reports", "Mixed"}) {
    fs::create_directory(dir.File(sub));
  }
  fs::create_directory(dir.File(folder70));
  struct Case {
    std::string o, r;        // the option values
    std::string base;        // the database as the echo names it, without extension
    std::string report;      // the report as the echo names it
    std::string base_below;  // the database's path below dir
  };
  // Only the part after the last slash is put in capitals: Mixed/Counts becomes Mixed/COUNTS,
  // since changing the folder's case would name another folder here. A backslash separates
  // nothing, so that whole text is one file name in the working folder and is capitalised
  // throughout.
  const Case cases[] = {
      {d + "/data/filenbr", d + "/reports/monthly", d + "/data/FILENBR", d + "/reports/MONTHLY.RPT",
       "data/FILENBR"},
      {"Mixed/Counts", "reports/day.txt", "Mixed/COUNTS", "reports/DAY.TXT.RPT", "Mixed/COUNTS"},
      {d + "/" + folder70 + "/filenbr", d + "/" + folder70 + "/report",
       d + "/" + folder70 + "/FILENBR", d + "/" + folder70 + "/REPORT.RPT", folder70 + "/FILENBR"},
      // Not a folder separator on this system: part of the name.
      {"c:\\bbs\\counts", "c:\\bbs\\day", "C:\\BBS\\COUNTS", "C:\\BBS\\DAY.RPT", "C:\\BBS\\COUNTS"},
  };
  WriteFile(dir.File("day.log"), Log({OpusDl("C:\\FILES\\GAMES.ZIP")}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.o);
    for (int run = 1; run <= 2; ++run) {
      // The second run counts the log again, as it was counted already.
      std::vector<std::string> args = {"day.log", "-O" + c.o, "-R" + c.r};
      // Run 1 leaves a note of what it counted in the log. Without --recount the second run would
      // pass over the same download and the count would stay at 1.
      if (run == 2) {
        args.push_back("--recount");
      }
      const auto r = RunBinary(d, args);
      ASSERT_EQ(r.exit_code, 0) << r.out;
      const auto lines = Lines(r.out);
      ASSERT_GT(lines.size(), 5u);
      EXPECT_EQ(lines[4], "The KORVANEX file is:      " + c.base + ".DAT");
      EXPECT_EQ(lines[5], "The output report is:      " + c.report);
    }
    // The second run found the first one's database: two counts, not one.
    const Counts counts = ReadCounts(d, c.base_below);
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts.begin()->first, Key("GAMES.ZIP"));
    EXPECT_EQ(counts.begin()->second.count, 2);
    // The report is expected as the echo names it: absolute names are used as they stand, others
    // are looked up below the working folder.
    EXPECT_TRUE(FileExists(c.report[0] == '/' ? c.report : dir.File(c.report)));
    // What was counted of the log is remembered beside the database.
    EXPECT_TRUE(FileExists(dir.File(c.base_below + ".POS")));
  }
  // Each run named both files itself, so the default names must not appear.
  EXPECT_FALSE(FileExists(dir.File("FILENBR.DAT")));
  EXPECT_FALSE(FileExists(dir.File("FILENBR.RPT")));
}

TEST(FileNames, AFolderThatIsNotThereStopsTheRunWithOneLine) {
  TempDir dir;
  const std::string d = dir.path().string();
  WriteFile(dir.File("day.log"), Log({OpusDl("C:\\FILES\\GAMES.ZIP")}));
  // An ordinary file where a folder is expected, which has its own message.
  WriteFile(dir.File("plain"), "a file, not a folder");
  // Gives the folder a database and report whose bytes the failing runs must leave unchanged.
  ASSERT_EQ(RunBinary(d, {"day.log", "-Q"}).exit_code, 0);
  const auto before = Files(dir);
  struct Case {
    std::vector<std::string> words;
    std::string line;
  };
  // The message repeats the folder as it was typed, relative or absolute, and says which of the
  // two files it was meant for. -Q does not silence it.
  const Case cases[] = {
      {{"-O" + d + "/nodata/filenbr"},
       "The folder " + d + "/nodata for the count database does not exist"},
      {{"-Q", "-Ono/such/counts"}, "The folder no/such for the count database does not exist"},
      {{"-Rnoreports/monthly"}, "The folder noreports for the report does not exist"},
      {{"-Oplain/counts"}, "The folder plain for the count database is a file, not a folder"},
      {{"-Rplain/day", "-Q"}, "The folder plain for the report is a file, not a folder"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"day.log"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    SCOPED_TRACE(Joined(args));
    const auto r = RunBinary(d, args);
    EXPECT_EQ(r.exit_code, 1);
    const auto lines = Lines(r.out);
    // Unlike a bad option, a bad folder does not bring up the help screen, though the exit code is
    // 1 as well.
    ASSERT_EQ(lines.size(), 4u) << r.out;  // the banner lines, then why
    EXPECT_EQ(lines[3], c.line);
    // This holds for the -R cases too: the report's folder is checked before the log is counted,
    // as the database would otherwise have changed.
    EXPECT_EQ(Files(dir), before);
  }
}

}  // namespace
}  // namespace counter_test
