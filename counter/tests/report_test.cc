// The download report and the screen list, and pruning by count and date.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "counter/tests/counter_fixture.h"

namespace counter_test {
namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Seeds a count database with WriteCounts or starts without one, runs the counter over a short or
// empty log, and compares the report, the screen output and the remaining counts with expected
// text. An empty log leaves the counts alone, so in those tests every change comes from pruning.
// The expected header has a fixed date, so these tests rely on RunCounter running under that date
// and not the real one.
const std::string kBlank8(8, ' ');
const std::string kHeader =
    "  File Download Report - Monday August 21, 1989\r\n"
    " \r\n"
    "  File        From      To      Downloads\r\n"
    " \r\n";

// Covers the odd values a row can hold: a blank last date, the 19000000 mark, a key that is not
// padded, and a count wider than its column.
TEST(Report, ColumnsOfTheReportAndTheScreenList) {
  TempDir dir;
  WriteCounts(dir.path().string(),
              {{Key("ONCE.ZIP"), {"19890801", kBlank8, 1}},
               {Key("CONV.ARC"), {"19890315", "19000000", 7}},
               {"SHORT", {"19890101", "19890701", 12}},  // as converted: not filled
               {Key("BIG.ZIP"), {"19880101", "19890820", 12345}}});
  WriteFile(dir.File("day.log"), Log({OpusDl("C:\\F\\ONCE.ZIP", "20 Aug")}));
  const auto r = RunCounter(dir.path().string(), {"day.log"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The count is right-aligned in four places after three spaces, so 12345 takes a fifth place and
  // makes its line longer. 19000000 prints as blanks. SHORT is printed at its own length, which
  // moves its columns left. ONCE.ZIP has gained the download from the log: its count is 2 and its
  // last date is filled.
  EXPECT_EQ(ReadFile(dir.File("FILENBR.RPT")), kHeader +
                                                   "BIG.ZIP      19880101 19890820   12345\r\n"
                                                   "CONV.ARC     19890315 " +
                                                   kBlank8 + "   " +
                                                   "   7\r\n"
                                                   "ONCE.ZIP     19890801 19890820" +
                                                   "   " +
                                                   "   2\r\n"
                                                   "SHORT 19890101 19890701" +
                                                   "   " + "  12\r\n");
  // The same rows as in the report, but with two spaces before the count and plain line feeds.
  const std::string list = std::string("\n") +
                           "BIG.ZIP      19880101 19890820  12345\n"
                           "CONV.ARC     19890315 " +
                           kBlank8 + "  " +
                           "   7\n"
                           "ONCE.ZIP     19890801 19890820" +
                           "  " +
                           "   2\n"
                           "SHORT 19890101 19890701" +
                           "  " + "  12\n";
  ASSERT_GE(r.out.size(), list.size());
  EXPECT_EQ(r.out.substr(r.out.size() - list.size()), list);
}

TEST(Report, PruningRules) {
  // Entries as key -> (first, last, count), with the report keeping the rest.
  const Counts start = {
      {Key("A.ZIP"), {"19890821", kBlank8, 1}},     // once, on the delete date
      {Key("B.ZIP"), {"19890801", "19890822", 3}},  // three, last after it
      {Key("C.ZIP"), {"19890801", "19890821", 4}},  // four, last on it
      {Key("D.ZIP"), {"19890822", "19000000", 0}},  // converted, count 0
      {Key("E.ZIP"), {kBlank8, "19000000", 5}},     // no date at all
      {Key("F.ZIP"), {"19890101", kBlank8, -4}},    // negative
      {Key("G.ZIP"), {"19890822", kBlank8, 10}},
  };
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> kept;
  };
  // An entry goes if its count is at or below the -D number, 0 by default, or if its last date, or
  // its first when the last is blank, is on or before the -L date. So -D3 drops B with 3 and keeps
  // C with 4, while -L08/21/1989 drops A and C but keeps B. -D-5 lets D with 0 and F with -4 stay,
  // yet E, which has no date, still goes.
  const Case cases[] = {
      {{}, {"A", "B", "C", "G"}},
      {{"-D3"}, {"C", "G"}},
      {{"-L08/21/1989"}, {"B", "G"}},
      {{"-D3", "-L08/21/1989"}, {"G"}},
      {{"-D10"}, {}},
      {{"-D-5"}, {"A", "B", "C", "D", "F", "G"}},
  };
  for (const Case& c : cases) {
    // Pruning changes the database, so each case needs a fresh one.
    TempDir dir;
    WriteCounts(dir.path().string(), start);
    WriteFile(dir.File("day.log"), "");
    std::vector<std::string> args = {"day.log", "-Q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::string shown;
    for (const auto& o : c.options) {
      shown += o + " ";
    }
    SCOPED_TRACE(shown);
    const auto r = RunCounter(dir.path().string(), args);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    Counts want;
    for (const auto& k : c.kept) {
      // Kept entries must come through unchanged, including the 19000000 in D; at() throws if a
      // case names an entry that is not in start.
      want[Key(k + ".ZIP")] = start.at(Key(k + ".ZIP"));
    }
    EXPECT_EQ(ReadCounts(dir.path().string()), want);
    // The report lists exactly the kept entries, once each, in key order.
    const auto report = Lines(ReadFile(dir.File("FILENBR.RPT")), "\r\n");
    ASSERT_EQ(report.size(), 4 + c.kept.size());
    for (std::size_t i = 0; i < c.kept.size(); ++i) {
      EXPECT_EQ(report[4 + i].substr(0, 12), Key(c.kept[i] + ".ZIP"));
    }
  }
}

TEST(Report, EmptyDatabaseGivesTheHeaderAndAnEmptyLine) {
  TempDir dir;
  WriteFile(dir.File("day.log"), "");
  const auto r = RunCounter(dir.path().string(), {"day.log"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(ReadFile(dir.File("FILENBR.RPT")), kHeader);
  // No downloads are listed, so an empty line follows the total directly.
  const std::string tail = "\nWorking\n    0 downloads were found in this log\n\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

// Deleting entries while stepping through the index must not make the walk skip or repeat one. The
// exact counts and the exact report lines would show either.
TEST(Report, ManyDeletionsInARowKeepTheWalkWhole) {
  TempDir dir;
  Counts start;
  // Long runs of doomed entries around kept ones, over several index pages.
  for (int i = 0; i < 600; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04d.ZIP", i);
    // Entries 7, 57 and so on up to 557 have a count of 2 and survive -D1: 12 of 600, with 49
    // doomed entries between neighbours. The zero-padded numbers make key order the same as number
    // order.
    start[Key(name)] = {"19890801", kBlank8, i % 50 == 7 ? 2 : 1};
  }
  WriteCounts(dir.path().string(), start);
  WriteFile(dir.File("day.log"), "");
  const auto r = RunCounter(dir.path().string(), {"day.log", "-D1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Counts want;
  for (const auto& [k, e] : start) {
    if (e.count == 2) {
      want[k] = e;
    }
  }
  EXPECT_EQ(ReadCounts(dir.path().string()), want);
  const auto report = Lines(ReadFile(dir.File("FILENBR.RPT")), "\r\n");
  ASSERT_EQ(report.size(), 4 + want.size());
  const std::string rest = " 19890801 " + kBlank8 + "      2";
  std::size_t i = 4;
  // The map iterates in key order, which is the order the report must have.
  for (const auto& [k, e] : want) {
    EXPECT_EQ(report[i++], k + rest);
  }
}

TEST(Report, AReportThatCannotBeWrittenTakesTheRunTimeFailurePath) {
  TempDir dir;
  WriteFile(dir.File("day.log"), Log({OpusDl("C:\\F\\A.ZIP")}));
  std::filesystem::create_directories(dir.File("sub/X.RPT"));  // a folder in the report's place
  // The option's sub/x becomes sub/X.RPT: the file name is put in upper case and given its
  // extension, while the folder keeps its case.
  const auto r = RunCounter(dir.path().string(), {"day.log", "-Q", "-Rsub/x"});
  // Exit code 1 is what a missing log gives, so a run-time failure must show a higher one, and the
  // message must repeat that same number.
  EXPECT_GT(r.exit_code, 1);
  EXPECT_NE(r.err.find("Runtime error " + std::to_string(r.exit_code)), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("sub/X.RPT"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace counter_test
