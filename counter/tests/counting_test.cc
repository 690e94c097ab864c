// Counting downloads: new entries, the first and last dates, the -Z
// fallback, the count's upper end and test mode's lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "counter/tests/counter_fixture.h"

namespace counter_test {
namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

// A stored entry with no last date holds eight blanks, which is a different value from the
// 19000000 that converted entries carry.
const std::string kBlank8(8, ' ');

// The table fixes how one download changes an entry. An earlier date becomes the first date, and
// the old first date moves to last only if last is blank or 19000000. A later date replaces last
// only when it is newer.
TEST(Counting, DatesKeptByTheTable) {
  struct Case {
    const char* name;
    Counts before;                   // entries before the run
    std::vector<std::string> dates;  // download dates of GAMES.ZIP, in log order
    Entry after;
  };
  const std::string games = Key("GAMES.ZIP");
  // Traced for the case "converted, earlier": the entry starts at 19890810, 19000000, 5. A
  // download on 09 Aug becomes the first date, 19890810 moves into the last date because 19000000
  // counts as none, and the count becomes 6.
  const Case cases[] = {
      {"new", {}, {"21 Aug"}, {"19890821", kBlank8, 1}},
      {"new twice a day", {}, {"21 Aug", "21 Aug"}, {"19890821", "19890821", 2}},
      {"later", {}, {"20 Aug", "21 Aug"}, {"19890820", "19890821", 2}},
      {"earlier, last kept", {}, {"20 Aug", "21 Aug", "19 Aug"}, {"19890819", "19890821", 3}},
      {"earlier, no last", {}, {"21 Aug", "20 Aug"}, {"19890820", "19890821", 2}},
      {"earlier, no last, stored",
       {{games, {"19890815", kBlank8, 1}}},
       {"12 Aug"},
       {"19890812", "19890815", 2}},
      {"earlier twice, no last", {}, {"21 Aug", "20 Aug", "19 Aug"}, {"19890819", "19890821", 3}},
      {"converted, earlier",
       {{games, {"19890810", "19000000", 5}}},
       {"09 Aug"},
       {"19890809", "19890810", 6}},
      {"converted, later",
       {{games, {"19890810", "19000000", 5}}},
       {"11 Aug"},
       {"19890810", "19890811", 6}},
      {"last not moved back",
       {{games, {"19890801", "19890815", 2}}},
       {"10 Aug"},
       {"19890801", "19890815", 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (!c.before.empty()) {
      WriteCounts(dir.path().string(), c.before);
    }
    std::vector<std::string> lines;
    for (const auto& d : c.dates) {
      // The path and the lower-case name are deliberate: the entry is expected under GAMES.ZIP,
      // without folder and in capitals.
      lines.push_back(OpusDl("C:\\FILES\\games.zip", d));
    }
    WriteFile(dir.File("day.log"), Log(lines));
    // Log dates carry no year, so the expected 1989 depends on RunCounter's default clock of 21
    // August 1989.
    const auto r = RunCounter(dir.path().string(), {"day.log", "-Q"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // Comparing the whole map also catches entries that should not have been added.
    EXPECT_EQ(ReadCounts(dir.path().string()), (Counts{{games, c.after}}));
  }
}

// With -Z the .ZIP entry is looked up first, then the .ARC entry, and a new .ZIP entry is made
// only if both are absent. An .ARC download never looks for a .ZIP entry.
TEST(Counting, ZipFallsBackToArcOnlyUnderZ) {
  const std::string zip = Key("GAMES.ZIP"), arc = Key("GAMES.ARC");
  const Entry old_arc = {"19890801", "19890802", 4};
  struct Case {
    const char* name;
    Counts before;
    std::vector<std::string> files;
    std::vector<std::string> options;
    Counts after;
  };
  // The name FOO.ZIPX shows how the fallback key is formed: the text before .ZIP is kept and .ARC
  // follows it, giving FOO.ARC and dropping the X.
  const Case cases[] = {
      {"arc exists", {{arc, old_arc}}, {"GAMES.ZIP"}, {"-Z"}, {{arc, {"19890801", "19890821", 5}}}},
      {"neither exists", {}, {"GAMES.ZIP"}, {"-Z"}, {{zip, {"19890821", kBlank8, 1}}}},
      {"arc never falls back to zip",
       {{zip, old_arc}},
       {"GAMES.ARC"},
       {"-Z"},
       {{zip, old_arc}, {arc, {"19890821", kBlank8, 1}}}},
      {"without -Z apart",
       {{arc, old_arc}},
       {"GAMES.ZIP"},
       {},
       {{arc, old_arc}, {zip, {"19890821", kBlank8, 1}}}},
      {"arc without a last date, earlier",
       {{arc, {"19890825", kBlank8, 1}}},
       {"GAMES.ZIP"},
       {"-Z"},
       {{arc, {"19890821", "19890825", 2}}}},
      {"text before the first .ZIP",
       {{Key("FOO.ARC"), old_arc}},
       {"FOO.ZIPX"},
       {"-Z"},
       {{Key("FOO.ARC"), {"19890801", "19890821", 5}}}},
      {"zip entry found first",
       {{zip, old_arc}, {arc, old_arc}},
       {"GAMES.ZIP"},
       {"-Z"},
       {{zip, {"19890801", "19890821", 5}}, {arc, old_arc}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (!c.before.empty()) {
      WriteCounts(dir.path().string(), c.before);
    }
    std::vector<std::string> lines;
    for (const auto& f : c.files) {
      lines.push_back(OpusDl("C:\\FILES\\" + f));
    }
    WriteFile(dir.File("day.log"), Log(lines));
    std::vector<std::string> args = {"day.log", "-Q"};
    // The options go after the log name because the program takes its first word as the log file.
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto r = RunCounter(dir.path().string(), args);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(ReadCounts(dir.path().string()), c.after);
  }
}

// One 39-byte record of the older count file.
std::string OldRecord(std::string_view name, std::string_view first, std::string_view last) {
  std::string rec;
  for (const auto& [text, capacity] :
       {std::pair{name, 12u}, {first, 9u}, {last, 9u}, {"  1", 5u}}) {
    // Each field is a length byte, the text, then zero bytes up to its capacity. The sizes add up
    // to 13 + 10 + 10 + 6 = 39, and the count is kept as text.
    std::string field(1, static_cast<char>(text.size()));
    field += text;
    field.resize(capacity + 1, '\0');
    rec += field;
  }
  return rec;
}

// A day's log counted again after the next day's run: no date is lost, and
// pruning by a date between the two keeps the file.
TEST(Counting, AnEarlierDayCountedLaterKeepsTheLaterDate) {
  struct Case {
    const char* name;
    std::string old_file;  // an older count file to convert, if any
    std::string day1;      // the file downloaded on 21 Aug, if any
    std::string day2;      // the file downloaded on 20 Aug, counted after it
    std::vector<std::string> options;
    std::string key;  // the entry counted
    Entry after;
  };
  // Nine blanks fill the old format's date field, which is as wide as "21 Aug 89"; this is one
  // wider than kBlank8.
  const std::string no_last = "         ";
  const Case cases[] = {
      {"fresh", "", "GAMES.ZIP", "GAMES.ZIP", {}, "GAMES.ZIP", {"19890820", "19890821", 2}},
      {"-Z against the .ARC entry",
       "",
       "GAMES.ARC",
       "GAMES.ZIP",
       {"-Z"},
       "GAMES.ARC",
       {"19890820", "19890821", 2}},
      {"converted entry",
       OldRecord("GAMES.ZIP   ", "21 Aug 89", no_last),
       "",
       "GAMES.ZIP",
       {},
       "GAMES.ZIP",
       {"19890820", "19890821", 2}},
      {"converted entry under -Z",
       OldRecord("GAMES.ARC   ", "21 Aug 89", no_last),
       "",
       "GAMES.ZIP",
       {"-Z"},
       "GAMES.ARC",
       {"19890820", "19890821", 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (!c.old_file.empty()) {
      // Only the data file is written, without an index, so the run has to convert the old records
      // before it can count.
      WriteFile(dir.File("FILENBR.DAT"), c.old_file);
    }
    std::vector<std::string> args = {"day.log", "-Q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    if (!c.day1.empty()) {
      WriteFile(dir.File("day.log"), Log({OpusDl("C:\\FILES\\" + c.day1, "21 Aug")}));
      ASSERT_EQ(RunCounter(dir.path().string(), args).exit_code, 0);
    }
    // The same log name is reused, so this replaces the first day's log. The line comes from MaxDl
    // with status '=', so the test also covers the second kind of download line.
    WriteFile(dir.File("day.log"), Log({MaxDl("C:\\FILES\\" + c.day2, "20 Aug")}));
    // The date limit is added only now, so the first run is not affected by it. The entry stays
    // because its last date, 21 Aug, is later than the limit.
    args.push_back("-L08/20/1989");
    const auto r = RunCounter(dir.path().string(), args);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(ReadCounts(dir.path().string()), (Counts{{Key(c.key), c.after}}));
  }
}

TEST(Counting, CountStopsAt32767InsteadOfWrapping) {
  TempDir dir;
  // Starting at 32766, the first download reaches 32767 and the other two leave it there.
  // Unlimited, the sum of 32769 would wrap to -32767 in 16 bits. The last date must still move
  // forward.
  WriteCounts(dir.path().string(), {{Key("HOT.ZIP"), {"19890101", "19890201", 32766}}});
  WriteFile(dir.File("day.log"),
            Log({OpusDl("C:\\F\\HOT.ZIP"), OpusDl("C:\\F\\HOT.ZIP"), OpusDl("C:\\F\\HOT.ZIP")}));
  // A wrap would make the default pruning delete the entry.
  const auto r = RunCounter(dir.path().string(), {"day.log", "-Q"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(ReadCounts(dir.path().string()),
            (Counts{{Key("HOT.ZIP"), {"19890101", "19890821", 32767}}}));
}

TEST(Counting, TestModeShowsEachCountAlsoWhenQuietAndStopsAfter500Lines) {
  TempDir dir;
  std::vector<std::string> lines = {OpusDl("C:\\F\\A.ZIP", "20 Aug"),
                                    OpusDl("C:\\F\\A.ZIP", "21 Aug")};
  // The dialing lines are not downloads; they only fill the log up to exactly 500 lines, so that
  // the next download falls just past the limit.
  while (lines.size() < 500) {
    lines.push_back(LogLine(':', "21 Aug", "BINK", "Dialing 1:234/56"));
  }
  lines.push_back(OpusDl("C:\\F\\B.ZIP"));  // line 501: read, not examined
  WriteFile(dir.File("day.log"), Log(lines));
  const auto r = RunCounter(dir.path().string(), {"day.log", "-Q", "-T"});
  ASSERT_EQ(r.exit_code, 0);
  const auto out = Lines(r.out);
  ASSERT_EQ(out.size(), 5u) << r.out;
  // Each test line shows the dates as they were before that download was applied. The new entry
  // therefore has no first date yet, and the second line shows the first date stored by the line
  // before it.
  EXPECT_EQ(out[3], "Test: log = 19890820  first=          last= 19000000");
  EXPECT_EQ(out[4], "Test: log = 19890821  first= 19890820 last=         ");
  // Test runs store and prune as ordinary runs do.
  EXPECT_EQ(ReadCounts(dir.path().string()), (Counts{{Key("A.ZIP"), {"19890820", "19890821", 2}}}));
}

TEST(Counting, ClosingCountIsWiderPast99999) {
  TempDir dir;
  std::string log;
  const std::string line = OpusDl("C:\\F\\A.ZIP") + "\r\n";
  for (int i = 0; i < 100001; ++i) {
    log += line;
  }
  WriteFile(dir.File("day.log"), log);
  const auto r = RunCounter(dir.path().string(), {"day.log"});
  ASSERT_EQ(r.exit_code, 0);
  // The line break at the front of the searched text proves that the number starts its line. This
  // total is not held to 32767, unlike the count stored in the entry checked below.
  EXPECT_NE(r.out.find("\n100001 downloads were found in this log\n"), std::string::npos);
  // 1001 dots, one per hundred lines.
  EXPECT_NE(r.out.find("Working" + std::string(1001, '.') + "\n"), std::string::npos);
  EXPECT_EQ(ReadCounts(dir.path().string()),
            (Counts{{Key("A.ZIP"), {"19890821", "19890821", 32767}}}));
}

TEST(Counting, TheStoredRecordHasTheDocumentedBytes) {
  TempDir dir;
  WriteFile(dir.File("day.log"), Log({OpusDl("C:\\FILES\\games.zip")}));
  ASSERT_EQ(RunCounter(dir.path().string(), {"day.log", "-Q"}).exit_code, 0);
  const std::string data = testing_support::ReadFile(dir.File("FILENBR.DAT"));
  // Record 0 is the file header; the first count record follows it.
  ASSERT_EQ(data.size(), 2u * 46);
  // The parts add up to 4 + 13 + 9 + 9 + 2 + 9 = 46 bytes. The length bytes stand in literals of
  // their own because "\x08" would otherwise take the digits of the date into its escape. The
  // count needs an explicit length of 2, since its second byte is zero.
  const std::string want = std::string(4, '\0') + "\x0c" + "GAMES.ZIP   " + "\x08" + "19890821" +
                           "\x08" + std::string(8, ' ') + std::string("\x01\0", 2) +
                           std::string(9, '\0');
  ASSERT_EQ(want.size(), 46u);
  EXPECT_EQ(data.substr(46), want);
}

}  // namespace
}  // namespace counter_test
