// A log is counted once however often the counter sees it: what was counted
// is remembered in FILENBR.POS, and a run counts only what follows it, or
// the whole log when it is not the one remembered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "counter/korvanex.h"
#include "counter/log_positions.h"
#include "counter/tests/counter_fixture.h"

namespace counter_test {
namespace {

using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// A day of a board: downloads, the sysop's call in the middle and at the end.
std::vector<std::string> Day(const std::string& date, int from, int n) {
  std::vector<std::string> lines;
  for (int i = from; i < from + n; ++i) {
    lines.push_back(OpusDl("C:\\FILES\\F" + std::to_string(i % 7) + ".ZIP", date));
    if (i % 5 == 0) {
      lines.push_back(Calling(i % 2 ? "Ferrowick" : "Ann Caller", date));
    }
    lines.push_back(LogLine(':', date, "OPUS", "noise line " + std::to_string(i)));
  }
  return lines;
}

struct Db {
  std::string data;
  std::string index;
  bool operator==(const Db&) const = default;
};

Db ReadDb(const TempDir& d) {
  return {ReadFile(d.File("FILENBR.DAT")), ReadFile(d.File("FILENBR.IDX"))};
}

// The line the run says about the log, when it says one.
std::string PositionLine(const std::string& out) {
  for (const std::string& l : Lines(out)) {
    if (l.find("ACTIVITY.LOG") != std::string::npos && l.find("Processing") == std::string::npos) {
      return l;
    }
  }
  return {};
}

// Counted, appended to and counted again: the counts of the whole log
// counted once, and the second run says where it began. The last line of
// the first part is the sysop's call, so the new part's first downloads are
// the sysop's too and are not counted.
TEST(LogPositions, AnAppendedLogGivesTheWholeLogsCounts) {
  std::vector<std::string> first = Day("20 Aug", 0, 40);
  first.push_back(Calling("Ferrowick", "20 Aug"));
  const std::vector<std::string> more = Day("21 Aug", 40, 30);
  std::vector<std::string> all = first;
  all.insert(all.end(), more.begin(), more.end());

  TempDir twice;
  TempDir once;
  WriteFile(twice.File("ACTIVITY.LOG"), Log(first));
  ASSERT_EQ(RunCounter(twice.path().string(), {"ACTIVITY.LOG", "-Q"}).exit_code, 0);
  EXPECT_TRUE(FileExists(twice.File("FILENBR.POS")));
  WriteFile(twice.File("ACTIVITY.LOG"), Log(all));
  const auto second = RunCounter(twice.path().string(), {"ACTIVITY.LOG", "-Q"}, Today(1989, 8, 22));
  ASSERT_EQ(second.exit_code, 0) << second.out;
  EXPECT_EQ(PositionLine(second.out),
            "The first " + std::to_string(first.size()) +
                " lines of ACTIVITY.LOG were counted on 08/21/1989; counting from line " +
                std::to_string(first.size() + 1));

  WriteFile(once.File("ACTIVITY.LOG"), Log(all));
  ASSERT_EQ(RunCounter(once.path().string(), {"ACTIVITY.LOG", "-Q"}, Today(1989, 8, 22)).exit_code,
            0);
  EXPECT_TRUE(ReadDb(twice) == ReadDb(once));
  // Both remember the same: the whole log, counted on the 22nd.
  EXPECT_TRUE(ReadFile(twice.File("FILENBR.POS")) == ReadFile(once.File("FILENBR.POS")));
}

// Runs over a log that was counted whole once, by what became of it.
TEST(LogPositions, WhatARunMakesOfALogSeenBefore) {
  const std::string counted = Log(Day("21 Aug", 0, 200));
  std::string rewritten = counted;
  // Same length and start, changed near where counting stopped (a change
  // further in, beyond both checksums, is not seen).
  rewritten[counted.size() - 100] = 'X';
  struct Case {
    const char* name;
    std::string log;
    std::vector<std::string> extra;
    std::string line;  // what the run says; empty: nothing
    bool counts_again;
  };
  const Case cases[] = {
      {"the same log",
       counted,
       {},
       "The first 440 lines of ACTIVITY.LOG were counted on 08/21/1989; counting from line 441",
       false},
      {"rotated: a new start", Log(Day("22 Aug", 300, 200)), {}, "", true},
      {"cut shorter",
       counted.substr(0, counted.size() / 3),
       {},
       "ACTIVITY.LOG is shorter than the 440 lines counted on 08/21/1989; counting it whole",
       true},
      {"cut below the start's checksum",
       counted.substr(0, 1000),
       {},
       "ACTIVITY.LOG is shorter than the 440 lines counted on 08/21/1989; counting it whole",
       true},
      {"rewritten in the middle",
       rewritten,
       {},
       "The first 440 lines of ACTIVITY.LOG were counted on 08/21/1989, but they have changed "
       "since; counting it whole",
       true},
      {"--recount",
       counted,
       {"--recount"},
       "The first 440 lines of ACTIVITY.LOG were counted on 08/21/1989; counting it whole again "
       "as --recount asks",
       true},
  };
  ASSERT_GT(counted.size(), 3 * 4096u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    WriteFile(d.File("ACTIVITY.LOG"), counted);
    ASSERT_EQ(RunCounter(d.path().string(), {"ACTIVITY.LOG", "-Q"}).exit_code, 0);
    const Db before = ReadDb(d);
    const Counts counts_before = ReadCounts(d.path().string());
    WriteFile(d.File("ACTIVITY.LOG"), c.log);
    std::vector<std::string> args = {"ACTIVITY.LOG", "-Q"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto r = RunCounter(d.path().string(), args);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(PositionLine(r.out), c.line) << r.out;
    if (!c.counts_again) {
      EXPECT_TRUE(ReadDb(d) == before) << "the database changed";
      continue;
    }
    // Counted whole: into a database that held the first count.
    TempDir fresh;
    WriteFile(fresh.File("ACTIVITY.LOG"), c.log);
    ASSERT_EQ(RunCounter(fresh.path().string(), {"ACTIVITY.LOG", "-Q"}).exit_code, 0);
    Counts expected = counts_before;
    for (const auto& [key, e] : ReadCounts(fresh.path().string())) {
      expected[key].count += e.count;
    }
    const Counts got = ReadCounts(d.path().string());
    ASSERT_EQ(got.size(), expected.size());
    for (const auto& [key, e] : got) {
      EXPECT_EQ(e.count, expected[key].count) << key;
    }
    // And the log as it is now is what is remembered: the same run again
    // counts nothing more.
    const Db after = ReadDb(d);
    ASSERT_EQ(RunCounter(d.path().string(), {"ACTIVITY.LOG", "-Q"}).exit_code, 0);
    EXPECT_TRUE(ReadDb(d) == after);
  }
}

// Test mode neither reads nor changes what is remembered: it counts (and
// shows) the log from its first line, and the positions stay as they were.
TEST(LogPositions, TestModeLeavesThePositionsAlone) {
  TempDir d;
  WriteFile(d.File("ACTIVITY.LOG"), Log(Day("21 Aug", 0, 30)));
  const auto first = RunCounter(d.path().string(), {"ACTIVITY.LOG"});
  ASSERT_EQ(first.exit_code, 0);
  const std::string found = " downloads were found in this log";
  const std::size_t at = first.out.find(found);
  ASSERT_NE(at, std::string::npos);
  const std::string whole = first.out.substr(at - 5, 5 + found.size());
  ASSERT_NE(whole, "    0" + found);
  const std::string positions = ReadFile(d.File("FILENBR.POS"));
  const auto r = RunCounter(d.path().string(), {"ACTIVITY.LOG", "-T"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(PositionLine(r.out), "");
  EXPECT_NE(r.out.find(whole), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(d.File("FILENBR.POS")), positions);

  TempDir none;
  WriteFile(none.File("ACTIVITY.LOG"), Log(Day("21 Aug", 0, 30)));
  ASSERT_EQ(RunCounter(none.path().string(), {"ACTIVITY.LOG", "-T", "-Q"}).exit_code, 0);
  EXPECT_FALSE(FileExists(none.File("FILENBR.POS")));
}

// A damaged positions file stops the run before anything is changed.
TEST(LogPositions, ADamagedFileStopsTheRunWithOneLine) {
  TempDir d;
  WriteFile(d.File("ACTIVITY.LOG"), Log(Day("21 Aug", 0, 30)));
  ASSERT_EQ(RunCounter(d.path().string(), {"ACTIVITY.LOG", "-Q"}).exit_code, 0);
  std::string positions = ReadFile(d.File("FILENBR.POS"));
  positions[positions.size() - 3] ^= 1;
  WriteFile(d.File("FILENBR.POS"), positions);
  const Db before = ReadDb(d);
  const auto r = RunCounter(d.path().string(), {"ACTIVITY.LOG", "-Q"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(Lines(r.out).back(),
            "The log positions file FILENBR.POS is damaged: its checksum does not match its "
            "contents; nothing was changed. Remove it to count the logs whole.")
      << r.out;
  EXPECT_TRUE(ReadDb(d) == before);
  EXPECT_EQ(ReadFile(d.File("FILENBR.POS")), positions);
}

// An entry not seen for more than 90 days goes; one seen since stays.
TEST(LogPositions, EntriesOfLogsNotSeenAgainAgeOut) {
  TempDir d;
  WriteFile(d.File("OLD.LOG"), Log(Day("01 Jan", 0, 10)));
  WriteFile(d.File("ACTIVITY.LOG"), Log(Day("02 Jan", 50, 10)));
  ASSERT_EQ(RunCounter(d.path().string(), {"OLD.LOG", "-Q"}, Today(1990, 1, 1)).exit_code, 0);
  ASSERT_EQ(RunCounter(d.path().string(), {"ACTIVITY.LOG", "-Q"}, Today(1990, 3, 1)).exit_code, 0);
  auto names = [&] {
    std::vector<korvanex::LogPosition> entries;
    std::string why;
    EXPECT_TRUE(korvanex::DecodePositions(ReadFile(d.File("FILENBR.POS")), &entries, &why)) << why;
    std::vector<std::string> out;
    for (const auto& e : entries) {
      out.push_back(e.log);
    }
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"ACTIVITY.LOG", "OLD.LOG"}));
  // 91 days after OLD.LOG was last seen.
  ASSERT_EQ(RunCounter(d.path().string(), {"ACTIVITY.LOG", "-Q"}, Today(1990, 4, 2)).exit_code, 0);
  EXPECT_EQ(names(), (std::vector<std::string>{"ACTIVITY.LOG"}));
}

// Every cut of a sound file, and every changed byte of it, is refused by
// the reader, never read as something else.
TEST(LogPositions, TheReaderRefusesEveryDamagedFile) {
  korvanex::LogPosition e;
  e.log = "C:\\BINK\\BINK.LOG";
  e.bytes = 10000;
  e.lines = 200;
  e.start_length = e.tail_length = korvanex::kPrintBytes;
  e.start_crc = 1;
  e.tail_crc = 2;
  e.sysop_on = true;
  e.counted_on = "19890821";
  e.seen_on = "19890822";
  korvanex::LogPosition small = e;
  small.log = "A";
  small.bytes = 10;
  small.start_length = small.tail_length = 10;
  small.ended = true;
  const std::string sound = korvanex::EncodePositions({e, small});
  std::vector<korvanex::LogPosition> got;
  std::string why;
  ASSERT_TRUE(korvanex::DecodePositions(sound, &got, &why)) << why;
  EXPECT_EQ(got, (std::vector<korvanex::LogPosition>{e, small}));
  for (std::size_t n = 0; n < sound.size(); ++n) {
    EXPECT_FALSE(korvanex::DecodePositions(sound.substr(0, n), &got, &why)) << n;
    std::string changed = sound;
    changed[n] = static_cast<char>(changed[n] ^ 0x10);
    EXPECT_FALSE(korvanex::DecodePositions(changed, &got, &why)) << n;
  }
  EXPECT_FALSE(korvanex::DecodePositions(sound + "x", &got, &why));
}

}  // namespace
}  // namespace counter_test
