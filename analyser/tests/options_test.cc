// The built analyser's option words end to end: dates it refuses and takes,
// stray words, file names with their folders, folders that are not there,
// and the manual pages' Unix examples run as printed.
#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "analyser/tests/fixture.h"
#include "testing/test_support.h"

namespace meldrake_test {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Report dates on either side of 15 August 1989 decide whether this file is a candidate.
const std::vector<OldEntry> kEntries = {
    {"KEPT.ZIP    ", "01 Jan 89", "15 Aug 89", "    3"},
};

// Every file under dir, by its path below dir, with its bytes.
std::map<std::string, std::string> Files(const TempDir& dir) {
  // Keyed by path and compared whole, so a file added, removed or changed makes two snapshots
  // differ. Folders are not recorded, only the files in them.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    if (e.is_regular_file()) {
      files[fs::relative(e.path(), dir.path()).string()] = ReadFile(e.path().string());
    }
  }
  return files;
}

// Used to name the failing command line in the test output.
std::string Joined(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) {
    s += w + " ";
  }
  return s;
}

// The scan list of these tests: one file the database holds, one it does not.
const std::vector<std::string> kList = {"KEPT.ZIP    D:\\FILES\\  Utils",
                                        "NEVER.LZH   D:\\FILES\\  Misc"};

class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDatabase(dir_, kEntries);
    WriteFile(dir_.File("OKDATA.DAT"), CrLfLines(kList));
    // Has to come after MakeDatabase, because the counter writes a FILENBR.RPT of its own. The
    // known text lets a test see whether the analyser touched the report.
    WriteFile(dir_.File("FILENBR.RPT"), "earlier report\r\n");
  }
  TempDir dir_;
};

TEST_F(OptionsTest, BadDatesAndStrayWordsAreNamedAndChangeNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string why;
  };
  // The message quotes the whole word with its option letter, in the case it was typed.
  auto bad_date = [](const std::string& word) {
    return "Not a date: \"" + word + "\" (write it mm/dd/yyyy or yyyy-mm-dd)";
  };
  auto stray = [](const std::string& word) {
    return "Not an option: \"" + word + "\" (an option begins with - or /)";
  };
  // 2025 is no leap year, so its 29 February is refused, and 6/15/1989 fails for want of a leading
  // zero. The last row puts the stray word between two valid options, so the words before and
  // after it do not hide it.
  const Case cases[] = {
      {{"-D20/08/2026"}, bad_date("-D20/08/2026")},  // day and month swapped
      {{"-D13/45/2026"}, bad_date("-D13/45/2026")},
      {{"-Dab/cd/efgh"}, bad_date("-Dab/cd/efgh")},
      {{"-D02/29/2025"}, bad_date("-D02/29/2025")},
      {{"-Q", "-d2026-02-30"}, bad_date("-d2026-02-30")},
      {{"-D6/15/1989"}, bad_date("-D6/15/1989")},
      {{"files.bbs"}, stray("files.bbs")},  // the -S forgotten
      {{"-Q", "Doe"}, stray("Doe")},
      {{"-Sfiles.bbs", "stale", "-Q"}, stray("stale")},
  };
  const auto before = Files(dir_);
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    const auto r = RunMeldrake(dir_, c.args);
    EXPECT_EQ(r.exit_code, 1);
    const auto lines = ScreenLines(r.out);
    // Guards the indexing below, which goes up to line kBannerLines + 5.
    ASSERT_GT(lines.size(), 9u) << r.out;
    // The reason stands directly under the banner and the help text starts two lines further down,
    // with -Q given or not.
    EXPECT_EQ(lines[kBannerLines], c.why);
    EXPECT_EQ(lines[kBannerLines + 2],
              "By running this program against your KORVANEX database, you can");
    EXPECT_EQ(lines[kBannerLines + 5], "   MELDRAKE <option>");
    // The echo of the settings is absent, so the run stopped before it got that far.
    EXPECT_EQ(r.out.find("The KORVANEX file is:"), std::string::npos);
    EXPECT_EQ(Files(dir_), before);  // the earlier report too
  }
}

// Each date is given in both forms and must be echoed as the same yyyymmdd text, and the report
// must follow from it.
TEST_F(OptionsTest, ReportDateInEitherForm) {
  struct Case {
    const char* word;
    const char* shown;
    bool kept_is_candidate;  // KEPT.ZIP was last downloaded on 15 Aug 1989
  };
  // The day before, the day of and a day long after the last download of KEPT.ZIP: a download on
  // the report date itself still leaves the file a candidate. 29 February 2024 is a real date,
  // unlike that of 2025 in the test above.
  const Case cases[] = {
      {"-D08/14/1989", "19890814", false}, {"-D1989-08-14", "19890814", false},
      {"-D08/15/1989", "19890815", true},  {"-D1989-08-15", "19890815", true},
      {"-D02/29/2024", "20240229", true},  {"-D2024-02-29", "20240229", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const auto r = RunMeldrake(dir_, {c.word});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const auto lines = ScreenLines(r.out);
    ASSERT_GT(lines.size(), 7u);
    EXPECT_EQ(lines[kBannerLines + 4], std::string("The date for reporting is: ") + c.shown);
    // NEVER.LZH has no entry and is a candidate on every date. KEPT.ZIP goes in front of it,
    // because the report keeps the order of the scan list.
    std::vector<std::string> candidates = {kList[1]};
    if (c.kept_is_candidate) {
      candidates.insert(candidates.begin(), kList[0]);
    }
    // The heading's date is taken from the run's own first line, so the test does not depend on
    // the day it runs.
    EXPECT_EQ(ReadFile(dir_.File("FILENBR.RPT")), ExpectedReport(lines[0], candidates));
  }
}

// The final name is looked up or created in upper case, while the folders before it must stay as
// typed. Absolute, relative and mixed-case folders are tried, and one with a 70-letter name, which
// must come through uncut.
TEST_F(OptionsTest, UnixPathsInEveryFileOptionKeepTheirFolders) {
  const std::string d = dir_.path().string();
  const std::string folder70(70, 'l');
  for (const std::string& sub :
       std::vector<std::string>{"data", "lists", "out", "Mixed", folder70}) {
    fs::create_directory(dir_.File(sub));
  }
  for (const std::string& base :
       std::vector<std::string>{"data/COUNTS", "Mixed/COUNTS", folder70 + "/FILENBR"}) {
    // A database is two files and both are copied. Their names are in upper case because
    // "-Odata/counts" is to find COUNTS.DAT.
    fs::copy_file(dir_.File("FILENBR.DAT"), dir_.File(base + ".DAT"));
    fs::copy_file(dir_.File("FILENBR.IDX"), dir_.File(base + ".IDX"));
  }
  WriteFile(dir_.File("lists/files.bbs"), CrLfLines(kList));  // lower case, as on Unix
  // Holds just the one line, unlike the other two lists.
  WriteFile(dir_.File("Mixed/FILES.BBS"), CrLfLines({kList[1]}));
  WriteFile(dir_.File(folder70 + "/Files.Bbs"), CrLfLines(kList));
  struct Case {
    std::vector<std::string> args;
    std::string data, report, list;  // as the echo names them
    std::vector<std::string> candidates;
  };
  const std::string f70 = d + "/" + folder70;
  // The extension is added to whatever name is given, so stale.txt becomes STALE.TXT.RPT. For the
  // scan list the upper-cased name is tried first and the typed name after it, which is why the
  // first and third rows echo the name as typed.
  const Case cases[] = {
      {{"-S" + d + "/lists/files.bbs", "-O" + d + "/data/counts", "-R" + d + "/out/stale"},
       d + "/data/COUNTS.DAT",
       d + "/out/STALE.RPT",
       d + "/lists/files.bbs",  // FILES.BBS is not there: read as typed
       {kList[1]}},
      {{"-SMixed/files.bbs", "-OMixed/Counts", "-RMixed/stale.txt"},
       "Mixed/COUNTS.DAT",
       "Mixed/STALE.TXT.RPT",
       "Mixed/FILES.BBS",  // there: the upper-cased name comes first
       {kList[1]}},
      {{"-S" + f70 + "/Files.Bbs", "-O" + f70 + "/filenbr", "-R" + f70 + "/stale"},
       f70 + "/FILENBR.DAT",
       f70 + "/STALE.RPT",
       f70 + "/Files.Bbs",
       {kList[1]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    std::vector<std::string> args = c.args;
    // The day before the last download of KEPT.ZIP, so that file must be missing from the report.
    // A run that read some database without the entry would list it and fail.
    args.push_back("-D08/14/1989");
    const auto r = RunMeldrake(dir_, args);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const auto lines = ScreenLines(r.out);
    ASSERT_GT(lines.size(), 10u);
    EXPECT_EQ(lines[kBannerLines + 1], "The KORVANEX file is:      " + c.data);
    EXPECT_EQ(lines[kBannerLines + 2], "The output report is:      " + c.report);
    EXPECT_EQ(lines[kBannerLines + 3], "The scan list is:          " + c.list);
    // A relative name is relative to the folder the program was run in, which is the test's
    // folder.
    const std::string report = c.report[0] == '/' ? c.report : dir_.File(c.report);
    EXPECT_EQ(ReadFile(report), ExpectedReport(lines[0], c.candidates));
  }
  // With -R in every run, the report of the default name has to be left alone.
  EXPECT_EQ(ReadFile(dir_.File("FILENBR.RPT")), "earlier report\r\n");
}

TEST_F(OptionsTest, AFolderThatIsNotThereStopsTheRunWithOneLine) {
  const std::string d = dir_.path().string();
  // Gives the last case a path whose folder part exists but is a file. It is written before the
  // snapshot, so it counts as part of the unchanged state.
  WriteFile(dir_.File("plain"), "a file, not a folder");
  const auto before = Files(dir_);
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  // The message names the folder as typed, absolute or relative, and says which of the two files
  // it was meant for. It appears under -Q as well.
  const Case cases[] = {
      {{"-O" + d + "/nodata/filenbr"},
       "The folder " + d + "/nodata for the count database does not exist"},
      {{"-Q", "-Rno/such/stale"}, "The folder no/such for the report does not exist"},
      {{"-Oplain/counts", "-Q"}, "The folder plain for the count database is a file, not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    const auto r = RunMeldrake(dir_, c.args);
    EXPECT_EQ(r.exit_code, 1);
    const auto lines = ScreenLines(r.out);
    // Exactly one line after the banner: unlike a wrong option word, a missing folder does not
    // bring up the help text.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kBannerLines) + 1) << r.out;
    EXPECT_EQ(lines.back(), c.line);
    // No report and no database file has been made on the way to the message.
    EXPECT_EQ(Files(dir_), before);
  }
}

// The command lines of a manual page's Unix example: the lines after "On a
// Unix shell" that run one of the programs, cut at "&&", as words.
std::vector<std::vector<std::string>> UnixExample(const std::string& page) {
  std::istringstream in(ReadFile(std::string(KVX_SOURCE_DIR) + "/man/" + page));
  std::vector<std::vector<std::string>> commands;
  bool unix_part = false;
  std::string line;
  while (std::getline(in, line)) {
    // Once the heading has been seen this stays true to the end of the page. Later prose is
    // therefore split into words too, and the filter at the end drops what does not start with a
    // program's name.
    unix_part = unix_part || line.rfind("On a Unix shell", 0) == 0;
    if (!unix_part) {
      continue;
    }
    std::string plain;  // "\-" is a minus sign in the page's source
    for (std::size_t i = 0; i < line.size(); ++i) {
      // Skips the backslash and takes the character after it, so "\-Slist" is read as "-Slist".
      if (line.compare(i, 2, "\\-") == 0) {
        ++i;
      }
      plain += line[i];
    }
    std::istringstream words(plain);
    std::vector<std::string> command;
    for (std::string w; words >> w;) {
      // The mark has to stand as a word of its own. "a x && b y" on one line gives the two
      // commands "a x" and "b y".
      if (w == "&&") {
        commands.push_back(command);
        command.clear();
      } else {
        command.push_back(w);
      }
    }
    // A blank line yields no words and is not kept as a command.
    if (!command.empty()) {
      commands.push_back(command);
    }
  }
  std::vector<std::vector<std::string>> runs;
  for (const auto& c : commands) {
    // Drops the other shell commands of the example, along with any text after it.
    if (c[0] == "korvanex" || c[0] == "meldrake") {
      runs.push_back(c);
    }
  }
  return runs;
}

// Reads each page's example twice: a first pass finds the files and folders its words name and
// creates them, a second pass runs the commands. Changing the example in a page changes what is
// tested here.
TEST(ManPages, UnixExamplesWorkAsPrinted) {
  for (const char* page : {"korvanex.1", "meldrake.1"}) {
    SCOPED_TRACE(page);
    const auto runs = UnixExample(page);
    // Two program runs per page. This also fails when the heading is gone from the page or worded
    // differently, since no command is collected then.
    ASSERT_EQ(runs.size(), 2u);
    TempDir dir;
    // The files they name: the log (two downloads of KEPT.ZIP today, so
    // that -D1 keeps it), the file list, and the folders for the options.
    const std::time_t now = std::time(nullptr);
    // Day, blank and a three-letter month take 6 characters, and the closing null makes 7.
    char date[8];
    std::strftime(date, sizeof date, "%d %b", std::localtime(&now));
    const std::string dl =
        std::string("+ ") + date + " 08:01:00 OPUS DL-Z C:\\FILES\\UTIL\\KEPT.ZIP\r\n";
    std::string list, report;
    for (const auto& run : runs) {
      for (std::size_t i = 1; i < run.size(); ++i) {
        const std::string& w = run[i];
        // The counter's first word is the log's path without an option letter. The other words
        // carry two characters in front, so "-Rout/stale" gives "out/stale".
        const bool log = run[0] == "korvanex" && i == 1;
        const std::string path = log ? w : w.substr(2);
        const std::size_t slash = path.rfind('/');
        // Slashes also occur in other words, such as a date after -D, and those must not be turned
        // into folders.
        const bool file_option = w[1] == 'O' || w[1] == 'R' || w[1] == 'S';
        if (slash != std::string::npos && (log || file_option)) {
          // The reader of the page is expected to have these folders, and a run stops when the
          // folder of its report or database is absent.
          fs::create_directories(dir.File(path.substr(0, slash)));
        }
        if (run[0] == "meldrake" && w[1] == 'S') {
          list = w.substr(2);
        }
        if (run[0] == "meldrake" && w[1] == 'R') {
          report = w.substr(2);
        }
      }
      if (run[0] == "korvanex") {
        // Written after the loop over the words, which has made the log's folder by then.
        WriteFile(dir.File(run[1]), dl + dl);
      }
    }
    // Both pages must show an analyser run with -S and -R. Without these names the list could not
    // be written or the report found.
    ASSERT_FALSE(list.empty());
    ASSERT_FALSE(report.empty());
    WriteFile(dir.File(list),
              CrLfLines({"KEPT.ZIP    D:\\FILES\\  Utils", "NEVER.LZH   D:\\FILES\\  Misc"}));
    // A second loop, because the scan list is known only after all words have been read. The order
    // of the page is kept: the analyser needs the database that the counter makes.
    for (const auto& run : runs) {
      const std::vector<std::string> args(run.begin() + 1, run.end());
      const auto r = testing_support::RunProcess(testing_support::ProgramPath(run[0]), args,
                                                 dir.path().string());
      ASSERT_EQ(r.exit_code, 0) << Joined(run) << "\n" << r.out << r.err;
    }
    // The report's name: the folder as typed, the final name upper-cased.
    const std::size_t slash = report.rfind('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    std::string name = report.substr(start);
    for (char& ch : name) {
      // The cast is needed because toupper is undefined for negative char values.
      ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    const std::string text = ReadFile(dir.File(report.substr(0, start) + name + ".RPT"));
    // The line ends on both sides make this a match of the whole line. The one in front is there
    // because the report begins with its heading.
    EXPECT_NE(text.find("\r\nNEVER.LZH   D:\\FILES\\  Misc\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("KEPT.ZIP"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace meldrake_test
