// Taking an older count file over, and the cases where the counter refuses
// to start: a conversion that cannot begin, a database that cannot open.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "counter/conversion.h"
#include "counter/tests/counter_fixture.h"

namespace counter_test {
namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Builds a length-prefixed field: one byte with the text's length, the text, then zero bytes up to
// capacity + 1. Field("5", 5) gives 6 bytes: 1, '5' and four zeros. The text must fit the
// capacity, since resize would cut a longer one while the length byte kept the full size.
std::string Field(std::string_view text, std::size_t capacity) {
  std::string f(1, static_cast<char>(text.size()));
  f += text;
  f.resize(capacity + 1, '\0');
  return f;
}

// One 39-byte record of the older format.
std::string StatRec(std::string_view name, std::string_view first, std::string_view last,
                    std::string_view count) {
  // With a length byte for each field the sizes are 13 + 10 + 10 + 6 = 39.
  return Field(name, 12) + Field(first, 9) + Field(last, 9) + Field(count, 5);
}

TEST(Conversion, ReadCountTable) {
  // Digits accumulate by character code less '0' without a digit check, so "ab" is 49 * 10 + 50 =
  // 540 and "-1" is -3 * 10 + 1 = -29. Blanks add nothing ("1 2" is 12), a lone character gives 0,
  // and the result stops at 32767.
  const std::pair<const char*, int> cases[] = {
      {"    7", 7}, {"12", 12},  {"5", 0},    {"", 0},          {"1 2", 12},
      {"  ", 0},    {"ab", 540}, {"-1", -29}, {"99999", 32767},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(korvanex::CountOfReadCount(text), want) << '"' << text << '"';
  }
}

TEST(Conversion, OldRecordsBecomeCountRecords) {
  TempDir dir;
  std::string skip = StatRec("XSKIP.ZIP", "01 Jan 89", "02 Jan 89", "   4");
  // Index 0 is the length byte, so this replaces the first character of the name.
  skip[1] = '0';  // a record marked as not to be taken over
  const std::string old = StatRec("GAMES.ZIP", "21 Aug 89", "25 Aug 89", "   12") +
                          StatRec("old.arc", "05 Mar 03", "05    03", "    7") + skip +
                          StatRec("ONE.LZH", "01 Feb 88", "         ", "5") +
                          StatRec("TWICE.ZIP", "01 Jul 89", "02 Jul 89", "  3") +
                          StatRec("TWICE.ZIP", "03 Jul 89", "04 Jul 89", "1 2");
  WriteFile(dir.File("FILENBR.DAT"), old);
  // GAMES.ZIP from the log is filled to 12 characters, so it does not meet
  // the converted GAMES.ZIP.
  WriteFile(dir.File("day.log"), Log({OpusDl("C:\\FILES\\GAMES.ZIP")}));
  const auto r = RunCounter(dir.path().string(), {"day.log", "-D-100"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto lines = Lines(r.out);
  const auto converting = std::find(lines.begin(), lines.end(), "Converting old data file");
  ASSERT_NE(converting, lines.end()) << r.out;
  ASSERT_NE(converting + 1, lines.end());
  // Six records went in: the marked one is left out, while both TWICE.ZIP records are counted
  // although they end up as one entry.
  EXPECT_EQ(*(converting + 1), "Loaded   5 file names");
  EXPECT_EQ(ReadFile(dir.File("OLDDATA.DAT")), old);
  // For a repeated name the later record replaces the earlier, so TWICE.ZIP has 12 and not 3 + 12.
  // A last date that is blank or lacks its month converts to 19000000, whereas an entry first made
  // by the log keeps a blank last date. ONE.LZH has count 0 because its count text is a single
  // character.
  const Counts want = {
      {"GAMES.ZIP", {"19890821", "19890825", 12}},
      {Key("GAMES.ZIP"), {"19890821", std::string(8, ' '), 1}},
      {"ONE.LZH", {"19880201", "19000000", 0}},
      {"TWICE.ZIP", {"19890703", "19890704", 12}},
      {"old.arc", {"20030305", "19000000", 7}},
  };
  EXPECT_EQ(ReadCounts(dir.path().string()), want);
  // The converted entry without a last date shows an empty "To" column.
  EXPECT_NE(ReadFile(dir.File("FILENBR.RPT"))
                .find("old.arc 20030305 " + std::string(8, ' ') + "   " + "   7\r\n"),
            std::string::npos);
}

// Zero bytes are a whole number of records, so an empty old file still goes through the conversion
// and loads nothing.
TEST(Conversion, EmptyOldFileAndQuietMode) {
  TempDir dir;
  WriteFile(dir.File("FILENBR.DAT"), "");
  WriteFile(dir.File("day.log"), "");
  auto r = RunCounter(dir.path().string(), {"day.log"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("\nConverting old data file\nLoaded   0 file names\n"), std::string::npos)
      << r.out;
  EXPECT_TRUE(ReadCounts(dir.path().string()).empty());

  TempDir quiet;
  WriteFile(quiet.File("FILENBR.DAT"), StatRec("A.ZIP", "01 Jan 89", "02 Jan 89", "  3"));
  WriteFile(quiet.File("day.log"), "");
  r = RunCounter(quiet.path().string(), {"day.log", "-Q"});
  ASSERT_EQ(r.exit_code, 0);
  const auto lines = Lines(r.out);
  // Quiet mode drops the "Loaded" line but keeps the converting notice, which is the last of four
  // lines.
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[3], "Converting old data file");
  EXPECT_EQ(ReadCounts(quiet.path().string()).size(), 1u);
}

// Every file in dir with its bytes.
std::map<std::string, std::string> Snapshot(const TempDir& dir) {
  // Keyed by name, so two snapshots compare equal whatever order the directory is listed in, and
  // an added, removed or altered file shows up as a difference.
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    // The lock file a run leaves beside the database holds no data.
    if (e.path().filename() != "FILENBR.LCK") {
      files[e.path().filename().string()] = ReadFile(e.path().string());
    }
  }
  return files;
}

TEST(Conversion, RefusesBeforeChangingAnything) {
  struct Case {
    const char* name;
    std::string old_file;
    bool olddata_exists;
    const char* says;
  };
  const std::string rec = StatRec("A.ZIP", "01 Jan 89", "02 Jan 89", "  3");
  // The lengths must not divide by 39: 39 + 3 leaves 3 over, and 46 * 3 = 138 leaves 21.
  const Case cases[] = {
      {"OLDDATA.DAT taken", rec, true, "OLDDATA.DAT exists already"},
      {"ragged length", rec + "xyz", false, "not a whole number of 39-byte records"},
      // A data file of the current format whose index was deleted.
      {"current format", std::string(46 * 3, '\0'), false, "not a whole number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir.File("FILENBR.DAT"), c.old_file);
    if (c.olddata_exists) {
      WriteFile(dir.File("OLDDATA.DAT"), "earlier");
    }
    WriteFile(dir.File("day.log"), Log({OpusDl("C:\\F\\A.ZIP")}));
    // Taken once all the input files are in place, so that any later difference comes from the
    // run.
    const auto before = Snapshot(dir);
    const auto r = RunCounter(dir.path().string(), {"day.log"});
    EXPECT_EQ(r.exit_code, 1);
    const auto lines = Lines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("FILENBR.DAT"), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find(c.says), std::string::npos) << lines.back();
    // Neither the conversion nor the scan may have been announced: the refusal comes before both.
    EXPECT_EQ(r.out.find("Converting"), std::string::npos);
    EXPECT_EQ(r.out.find("Processing log file"), std::string::npos);
    EXPECT_EQ(Snapshot(dir), before);
  }
}

TEST(OpenDb, AMissingDataFileStopsTheRunWithoutWriting) {
  TempDir dir;
  // Writing a real database and then removing its data file leaves the index behind, which the run
  // must not mistake for a fresh start.
  WriteCounts(dir.path().string(), {{Key("A.ZIP"), {"19890801", "19890802", 3}}});
  std::filesystem::remove(dir.File("FILENBR.DAT"));
  WriteFile(dir.File("day.log"), Log({OpusDl("C:\\F\\A.ZIP")}));
  const auto before = Snapshot(dir);
  const auto r = RunCounter(dir.path().string(), {"day.log", "-Q"});
  EXPECT_EQ(r.exit_code, 1);
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_NE(lines[3].find("FILENBR.DAT"), std::string::npos) << lines[3];
  EXPECT_NE(lines[3].find("missing"), std::string::npos) << lines[3];
  EXPECT_EQ(Snapshot(dir), before);
}

TEST(OpenDb, ADatabaseThatCannotBeCreatedStopsTheRunBeforeTheScan) {
  TempDir dir;
  WriteFile(dir.File("day.log"), Log({OpusDl("C:\\F\\A.ZIP")}));
  const auto before = Snapshot(dir);
  // The directories in the -O value don't exist, so creating the database fails. The message shows
  // the path upper-cased with .DAT added.
  const auto r = RunCounter(dir.path().string(), {"day.log", "-Q", "-Ono/such/dir/counts"});
  EXPECT_EQ(r.exit_code, 1);
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_NE(lines[3].find("NO/SUCH/DIR/COUNTS.DAT"), std::string::npos) << lines[3];
  EXPECT_EQ(Snapshot(dir), before);
}

}  // namespace
}  // namespace counter_test
