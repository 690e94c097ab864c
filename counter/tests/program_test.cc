// The built program run as a child process in a scratch folder: whole runs
// over realistic logs, run after run, and a database grown to three index
// levels and pruned back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "counter/tests/counter_fixture.h"
#include "keyfile/check.h"

namespace counter_test {
namespace {

using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Runs the binary on log files written to a temporary folder and checks the exit code, the screen
// text, the FILENBR.RPT report and the counts read back from the folder. Each test starts in a
// folder of its own, and what one run leaves there is the input of the next, so the order of runs
// inside a test matters. Small helpers supply the log text and the current year, from which the
// expected dates are built. Where the index structure matters too, keyfile::CheckDataset examines
// the data and index files after the runs.
const std::string kBlank8(8, ' ');

// Log lines dated in January take this year whatever the month, so the
// child's real clock gives known dates.
std::string ThisYear() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  // tm_year counts from 1900, so 124 gives "2024".
  return std::to_string(tm.tm_year + 1900);
}

// A morning of a board's log in the layout the three programs write.
std::string MorningLog() {
  // Five of these lines count as downloads: NODELIST.ZIP, BULLETIN.TXT, TETRIS.ARC and two of the
  // three ZIPPER21.ZIP fetches, whose names differ only in case. The remaining ZIPPER21.ZIP fetch
  // stands under the caller who bears the sysop's name. The .OUT file lies on a path containing
  // OUTBOUND, the exclude path shown on the screen. A Display line counts for OPUS but not for
  // MAX, and the upload adds nothing.
  return Log({
      "",
      "+ 02 Jan 02:30:38 BINK begin, BinkleyTerm Version 2.60",
      "  02 Jan 02:30:38 BINK 'CONNECT 14400/ARQ/V42BIS'",
      "* 02 Jan 02:30:40 BINK Processing node 1:234/56 (C:\\BINK\\OUTBOUND\\)",
      "+ 02 Jan 02:30:49 BINK Sent-Z/32 C:\\BINK\\OUTBOUND\\00EA0038.OUT",
      "+ 02 Jan 02:31:02 BINK CPS: 1287 (9012 bytes)  Efficiency: 71%",
      "+ 02 Jan 02:31:03 BINK Sent-Z/32 C:\\FILES\\NODELIST.ZIP",
      ": 02 Jan 02:31:30 BINK End, v3.01 (0)",
      "+ 02 Jan 07:13:52 MAX  Doris Kettleworth calling",
      "= 02 Jan 07:24:51 MAX  DL-Z D:\\FILES\\UTIL\\ZIPPER21.ZIP",
      "= 02 Jan 07:26:10 MAX  Display D:\\FILES\\TEXT\\NEWS.TXT",
      "= 02 Jan 07:27:00 MAX  UL-Z D:\\UPLOADS\\MINE.ZIP",
      "= 02 Jan 07:28:00 MAX  Free DL: reimbursed 62 seconds",
      "+ 02 Jan 07:30:00 MAX  Doris Kettleworth off-line. Calls=3, Len=12, Today=12",
      "+ 02 Jan 08:00:00 OPUS Ferrowick calling",
      "+ 02 Jan 08:01:00 OPUS DL-Z C:\\FILES\\UTIL\\ZIPPER21.ZIP",
      "+ 02 Jan 08:10:00 OPUS Mei Okafor calling",
      "+ 02 Jan 08:11:00 OPUS DL-Z C:\\FILES\\UTIL\\zipper21.zip",
      "+ 02 Jan 08:12:00 OPUS Display C:\\FILES\\TEXT\\BULLETIN.TXT",
      "+ 02 Jan 08:13:00 OPUS DL-X C:\\FILES\\GAMES\\TETRIS.ARC",
  });
}

TEST(Program, AWholeRunOverABoardLog) {
  TempDir dir;
  WriteFile(dir.File("MORNING.LOG"), MorningLog());
  const auto r = RunBinary(dir.path().string(), {"MORNING.LOG"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  const std::string y = ThisYear();
  const auto lines = Lines(r.out);
  // The expected text starts at the second screen line, because the first holds the current date.
  // The contact line is compared with itself, so only its presence is tested; the size guard keeps
  // a short output from being read past its end.
  const std::vector<std::string> want = {
      "KORVANEX Ver 3.12 by Ferrowick   August 12, 1989",
      lines.size() > 2 ? lines[2] : "",  // contact line
      "",
      "The KORVANEX file is:      FILENBR.DAT",
      "The output report is:      FILENBR.RPT",
      "The sysop name is:         Ferrowick",
      "The date to delete prior:  00000000",
      "The matrix exclude path:   OUTBOUND",
      "The minimum count to keep:        0",
      "The program is not running in quiet mode",
      "",
      "Processing log file MORNING.LOG",
      "Working.",
      "    5 downloads were found in this log",
      "",
      "BULLETIN.TXT " + y + "0102 " + kBlank8 + "     1",
      "NODELIST.ZIP " + y + "0102 " + kBlank8 + "     1",
      "TETRIS.ARC   " + y + "0102 " + kBlank8 + "     1",
      "ZIPPER21.ZIP " + y + "0102 " + y + "0102     2",
  };
  // The one extra line is the date line, lines[0]. The ASSERT also keeps the loop below from
  // indexing past the output.
  ASSERT_EQ(lines.size(), want.size() + 1) << r.out;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(lines[i + 1], want[i]) << i;
  }

  const std::string report = ReadFile(dir.File("FILENBR.RPT"));
  // The title up to the date is 25 characters long, the same 25 that is used below to cut the date
  // out.
  EXPECT_EQ(report.substr(0, 25), "  File Download Report - ");
  const std::string body =
      "\r\n \r\n  File        From      To      Downloads\r\n \r\n"
      "BULLETIN.TXT " +
      y + "0102 " + kBlank8 +
      "      1\r\n"
      "NODELIST.ZIP " +
      y + "0102 " + kBlank8 +
      "      1\r\n"
      "TETRIS.ARC   " +
      y + "0102 " + kBlank8 +
      "      1\r\n"
      "ZIPPER21.ZIP " +
      y + "0102 " + y + "0102      2\r\n";
  // Without this the unsigned subtraction below could wrap around when the report is too short.
  ASSERT_GT(report.size(), body.size());
  EXPECT_EQ(report.substr(report.size() - body.size()), body);
  // What lies between the title and the body must be the very date that the screen showed first.
  EXPECT_EQ(report.substr(25, report.size() - body.size() - 25), lines[0]);  // today's date

  // An entry fetched once keeps a blank last date. The second ZIPPER21.ZIP fetch fills it in, even
  // though it falls on the same day as the first.
  const Counts counts = {
      {Key("BULLETIN.TXT"), {y + "0102", kBlank8, 1}},
      {Key("NODELIST.ZIP"), {y + "0102", kBlank8, 1}},
      {Key("TETRIS.ARC"), {y + "0102", kBlank8, 1}},
      {Key("ZIPPER21.ZIP"), {y + "0102", y + "0102", 2}},
  };
  EXPECT_EQ(ReadCounts(dir.path().string()), counts);
}

// Four runs share one database: two add counts, the third only prunes, and the fourth brings back
// a name that was pruned.
TEST(Program, RunAfterRunInOneFolder) {
  TempDir dir;
  const std::string d = dir.path().string();
  const std::string y = ThisYear();
  WriteFile(dir.File("one.log"),
            Log({OpusDl("C:\\F\\A.ZIP", "03 Jan"), OpusDl("C:\\F\\B.ZIP", "03 Jan"),
                 OpusDl("C:\\F\\A.ZIP", "04 Jan")}));
  // Unix line ends and paths.
  WriteFile(dir.File("two.log"), OpusDl("/srv/files/c.zip", "02 Jan") + "\n" +
                                     MaxDl("/srv/files/a.zip", "05 Jan") + "\n" +
                                     OpusDl("/srv/files/a.zip", "01 Jan") + "\n");
  WriteFile(dir.File("three.log"), Log({OpusDl("C:\\F\\B.ZIP", "06 Jan")}));

  auto r = RunBinary(d, {"one.log", "-Q"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(ReadCounts(d), (Counts{{Key("A.ZIP"), {y + "0103", y + "0104", 2}},
                                   {Key("B.ZIP"), {y + "0103", kBlank8, 1}}}));
  r = RunBinary(d, {"two.log", "-Q"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // A.ZIP goes from 2 to 4, and its dates widen at both ends, from 0103-0104 to 0101-0105,
  // although the later date comes first in the log. The lower-case Unix names land on the
  // upper-case keys.
  EXPECT_EQ(ReadCounts(d), (Counts{{Key("A.ZIP"), {y + "0101", y + "0105", 4}},
                                   {Key("B.ZIP"), {y + "0103", kBlank8, 1}},
                                   {Key("C.ZIP"), {y + "0102", kBlank8, 1}}}));
  WriteFile(dir.File("empty.log"), "");
  // An empty log adds nothing, so the change comes from -D1 alone: B.ZIP and C.ZIP, with one
  // download each, go.
  r = RunBinary(d, {"empty.log", "-Q", "-D1"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(ReadCounts(d), (Counts{{Key("A.ZIP"), {y + "0101", y + "0105", 4}}}));
  r = RunBinary(d, {"three.log", "-Q"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // B.ZIP starts afresh with 0106 and a count of 1; nothing of its pruned 0103 entry comes back.
  EXPECT_EQ(ReadCounts(d), (Counts{{Key("A.ZIP"), {y + "0101", y + "0105", 4}},
                                   {Key("B.ZIP"), {y + "0106", kBlank8, 1}}}));
  const auto check = keyfile::CheckDataset(dir.File("FILENBR.DAT"), dir.File("FILENBR.IDX"), {});
  EXPECT_TRUE(check.sound()) << check.Describe();
}

// Help, a missing log and a lone index file all end with exit code 1.
TEST(Program, HelpAndRefusalExitCodes) {
  TempDir dir;
  auto r = RunBinary(dir.path().string(), {});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("   KORVANEX <filename><option>\n"), std::string::npos);
  r = RunBinary(dir.path().string(), {"nosuch.log"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("\nLog file not found\n"), std::string::npos);
  // An index without its data file stops the run. The log does exist here, so it cannot be the
  // reason, and neither a new data file nor a report may appear.
  WriteFile(dir.File("FILENBR.IDX"), "");
  WriteFile(dir.File("day.log"), "");
  r = RunBinary(dir.path().string(), {"day.log"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_FALSE(FileExists(dir.File("FILENBR.DAT")));
  EXPECT_FALSE(FileExists(dir.File("FILENBR.RPT")));
}

// Grows the index to three levels in one run and prunes nine tenths of it in the next, checking
// the structure after each.
TEST(Program, ThreeIndexLevelsThenPrunedStaySound) {
  TempDir dir;
  const std::string d = dir.path().string();
  // More names than two levels of 76-key pages can hold; every tenth is
  // fetched twice and survives -D1.
  constexpr int kFiles = 7000;
  std::string log;
  // 7919 shares no factor with 7000, so i * 7919 % 7000 hits each number from 0 to 6999 exactly
  // once, in scattered order: 0, 919, 1838 and so on. Keys therefore arrive all over the index
  // instead of only at its end.
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%05d.ZIP", (i * 7919) % kFiles);
    log += OpusDl(std::string("C:\\FILES\\") + name, "02 Jan") + "\r\n";
    // The operators group from the left, so this tests the last digit of the number in the name,
    // not of i.
    if ((i * 7919) % kFiles % 10 == 0) {
      log += MaxDl(std::string("C:\\FILES\\") + name, "03 Jan") + "\r\n";
    }
  }
  WriteFile(dir.File("big.log"), log);
  auto r = RunBinary(d, {"big.log", "-Q"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto check = keyfile::CheckDataset(dir.File("FILENBR.DAT"), dir.File("FILENBR.IDX"), {});
  ASSERT_TRUE(check.sound()) << check.Describe();
  EXPECT_EQ(check.keys, kFiles);
  // A root of 76 keys with 77 full pages below it holds 76 + 77 * 76 = 5928 keys, fewer than 7000,
  // so a third level is needed.
  EXPECT_EQ(check.height, 3);

  WriteFile(dir.File("empty.log"), "");
  r = RunBinary(d, {"empty.log", "-Q", "-D1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  check = keyfile::CheckDataset(dir.File("FILENBR.DAT"), dir.File("FILENBR.IDX"), {});
  EXPECT_TRUE(check.sound()) << check.Describe();
  EXPECT_EQ(check.keys, kFiles / 10);
  const Counts counts = ReadCounts(d);
  ASSERT_EQ(counts.size(), static_cast<std::size_t>(kFiles / 10));
  for (const auto& [key, e] : counts) {
    // Characters 1 to 5 of a key are the digits after the F; F00910.ZIP gives 910, which ends in 0
    // and so was fetched twice.
    EXPECT_EQ(std::stoi(key.substr(1, 5)) % 10, 0) << key;
    EXPECT_EQ(e.count, 2) << key;
  }
  const auto report = Lines(ReadFile(dir.File("FILENBR.RPT")), "\r\n");
  // Four header lines and one line for each of the 700 survivors.
  EXPECT_EQ(report.size(), 4u + kFiles / 10);
}

}  // namespace
}  // namespace counter_test
