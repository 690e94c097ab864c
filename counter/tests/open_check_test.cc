// The count database at the door: damaged copies of a real database stop
// both programs before anything is written or reported, a lost index is
// rebuilt from its data file, and the analyser reads a database it may not
// write.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/count_record.h"
#include "counter/tests/counter_fixture.h"
#include "keyfile/check.h"
#include "keyfile/dataset.h"
#include "keyfile/index_file.h"
#include "testing/test_support.h"

namespace counter_test {
namespace {

namespace fs = std::filesystem;
using testing_support::FileExists;
using testing_support::ProgramPath;
using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::TempDir;
using testing_support::WriteFile;

// Both sizes are repeated here so the tests can edit raw bytes without the library. Page p of the
// index file starts at p * 1601 and record r of the data file at r * 46. kRec must agree with the
// 46 passed as record length further down.
constexpr std::size_t kPage = 1601;
constexpr std::size_t kRec = 46;

// Reads four bytes, lowest first. Each goes through uint8_t because a plain char may be signed and
// would smear its sign over the higher bytes. The top byte is widened to uint32_t before the shift
// by 24, which keeps it out of the sign bit of an int.
std::int32_t Get32(const std::string& b, std::size_t at) {
  return static_cast<std::int32_t>(
      static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8 |
      static_cast<std::uint8_t>(b[at + 2]) << 16 |
      static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24);
}
// Inverse of Get32: 0x01020304 is stored as 04 03 02 01. Shifting an unsigned copy makes negative
// values work too. The string must already reach at + 3, as nothing here grows it.
void Set32(std::string& b, std::size_t at, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) {
    b[at + static_cast<std::size_t>(i)] = static_cast<char>(u >> (8 * i));
  }
}
// Items count from 1 and take 21 bytes each, after 5 bytes at the start of the page. Item 3 of
// page 2 is at 2 * 1601 + 5 + 2 * 21 = 3249. The data reference is at the item's start and the
// child page reference 4 bytes further on.
std::size_t Item(std::int32_t page, int item) {  // byte offset of an index item
  return static_cast<std::size_t>(page) * kPage + 5 + static_cast<std::size_t>(item - 1) * 21;
}
// The root's page number is kept in page 0, at byte 8 of the file, so it moves with no page.
std::int32_t Root(const std::string& idx) {
  return Get32(idx, 8);
}
// The child page to the left of a page's first item, held just before the items. The tests take 0
// here to mean a leaf.
std::int32_t Backward(const std::string& idx, std::int32_t page) {
  return Get32(idx, static_cast<std::size_t>(page) * kPage + 1);
}

// A log of n distinct downloads over a few days, names in no useful order.
std::string ManyDownloads(int n, int salt) {
  // 7919 shares no factor with 100000, so the numbers stay distinct for n up to 100000. With salt
  // 1 the first names are N1, N7920 and N15839, which later tests look up by name. The days cycle
  // through 10 to 18 Aug.
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) {
    const int k = (i * 7919 + salt) % 100000;
    const std::string day = std::to_string(10 + i % 9) + " Aug";
    lines.push_back(OpusDl("C:\\F\\N" + std::to_string(k) + ".ZIP", day));
  }
  return Log(lines);
}

// A real database: the counter run on a log of 3,000 names.
void MakeRealDatabase(const TempDir& dir, int salt = 1) {
  // Another salt shifts each number, so salts 1 and 17 give databases of equal size whose indexes
  // don't fit each other's data.
  WriteFile(dir.File("make.log"), ManyDownloads(3000, salt));
  const auto r = RunBinary(dir.path().string(), {"make.log", "-Q"});
  // A failed ASSERT leaves just this helper, not the calling test, which then goes on with
  // whatever the folder holds.
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The log and report go, so that a FILENBR.RPT found later can only come from the run under
  // test.
  fs::remove(dir.File("make.log"));
  fs::remove(dir.File("FILENBR.RPT"));
}

// Checks the pair of files through the library, apart from either program. The key function lets
// the check derive a key from a record and compare it with the index; the three options must match
// how the counter lays out its files.
keyfile::CheckResult CheckCounts(const TempDir& dir) {
  keyfile::CheckOptions options;
  options.keyl = 12;
  options.reclen = 46;
  options.key_of = common::FileDbRecKey;
  return keyfile::CheckDataset(dir.File("FILENBR.DAT"), dir.File("FILENBR.IDX"), options);
}

// One way to spoil a sound database. apply edits copies of the two files in memory; other_idx is
// the index of the second database, for the case that swaps it in.
struct Damage {
  const char* name;
  std::function<void(std::string& dat, std::string& idx, const std::string& other_idx)> apply;
};

TEST(OpenCheck, DamagedDatabasesStopBothProgramsBeforeAnythingIsWritten) {
  TempDir base;
  MakeRealDatabase(base);
  // The starting point has to be sound, or a stop further down would not prove that the damage
  // caused it.
  ASSERT_TRUE(CheckCounts(base).sound()) << CheckCounts(base).Describe();
  TempDir other;
  MakeRealDatabase(other, 17);
  const std::string dat0 = ReadFile(base.File("FILENBR.DAT"));
  const std::string idx0 = ReadFile(base.File("FILENBR.IDX"));
  const std::string other_idx = ReadFile(other.File("FILENBR.IDX"));
  // Two cases need an inner root. With a single level, pointing the root at the leftmost leaf
  // would change nothing, and there would be no child reference to clear.
  ASSERT_GT(Backward(idx0, Root(idx0)), 0) << "the tree should have more than one level";

  // The cases range from a wrong file length to faults that show only when records and keys are
  // compared. The changed name is one of the latter: a name starts at byte 4 of its record with a
  // length byte, so byte 6 of record 7 is its second character.
  const Damage cases[] = {
      {"data file one byte short", [](std::string& d, auto&, auto&) { d.pop_back(); }},
      {"index of another database", [](auto&, std::string& i, const std::string& o) { i = o; }},
      {"root set to 0", [](auto&, std::string& i, auto&) { Set32(i, 8, 0); }},
      {"root points at a leaf",
       [](auto&, std::string& i, auto&) {
         // Follows the leftmost children down until a page has none, then names that leaf as root.
         // The page itself is intact, but the keys in the rest of the tree can no longer be
         // reached.
         std::int32_t page = Root(i);
         while (Backward(i, page) != 0) {
           page = Backward(i, page);
         }
         Set32(i, 8, page);
       }},
      {"inner child reference 0",
       [](auto&, std::string& i, auto&) { Set32(i, Item(Root(i), 1) + 4, 0); }},
      {"a record's name changed",
       [](std::string& d, auto&, auto&) { d[kRec * 7 + 6] = d[kRec * 7 + 6] == 'Q' ? 'R' : 'Q'; }},
      {"two data references the same",
       [](auto&, std::string& i, auto&) {
         // The second root item now names the first one's record, so two keys share one record and
         // the second item's own record is left without a key.
         const std::int32_t root = Root(i);
         Set32(i, Item(root, 2), Get32(i, Item(root, 1)));
       }},
      {"a record in use no key refers to",
       [](std::string& d, auto&, auto&) {
         // The stray record is well formed and exactly one record long, so the file length stays a
         // multiple of 46 and only a comparison with the index can reveal it.
         common::FILEDBREC rec;
         rec.FILENAME = Key("STRAY.ZIP");
         rec.FIRSTDOWNLOAD = "19890801";
         rec.LASTDOWNLOAD = "19890802";
         rec.DLCOUNT = 3;
         const common::FileDbRecBytes b = common::EncodeFileDbRec(rec);
         d.append(b.begin(), b.end());
       }},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string dat = dat0;
    std::string idx = idx0;
    c.apply(dat, idx, other_idx);
    // Guards the cases themselves: an edit that happened to change nothing would otherwise test a
    // sound database.
    ASSERT_TRUE(dat != dat0 || idx != idx0);
    WriteFile(dir.File("FILENBR.DAT"), dat);
    WriteFile(dir.File("FILENBR.IDX"), idx);
    // A report from before is planted so that overwriting or deleting it shows up at the end of
    // the loop.
    WriteFile(dir.File("FILENBR.RPT"), "earlier report\r\n");
    // Names the database holds and one it does not.
    WriteFile(dir.File("OKDATA.DAT"),
              "N1.ZIP      here\r\nN7920.ZIP   there\r\nNEVER.ZIP   gone\r\n");
    // One name the database holds and one it lacks: a counter that got past the check would have
    // both to update a record and to add one.
    WriteFile(dir.File("day.log"), Log({OpusDl("C:\\F\\N1.ZIP"), OpusDl("C:\\F\\NEW.ZIP")}));

    const auto counter = RunBinary(dir.path().string(), {"day.log"});
    EXPECT_EQ(counter.exit_code, 255) << counter.out << counter.err;
    const std::string counter_err = ReadFile(dir.File("KEYFILE.ERR"));
    // Either error will do, since a mismatch between the two files can be noticed from either
    // side. The file name is likewise matched only up to its dot.
    EXPECT_TRUE(counter_err.find("Error 1006: Index file is damaged") != std::string::npos ||
                counter_err.find("Error 1007: Data file is damaged") != std::string::npos)
        << counter_err;
    EXPECT_NE(counter_err.find("File: FILENBR."), std::string::npos) << counter_err;
    // Must go before the analyser runs; otherwise the check for KEYFILE.ERR below would find the
    // counter's copy.
    fs::remove(dir.File("KEYFILE.ERR"));

    const auto analyser =
        RunProcess(ProgramPath("meldrake"), {"-SOKDATA.DAT"}, dir.path().string());
    EXPECT_EQ(analyser.exit_code, 255) << analyser.out << analyser.err;
    EXPECT_EQ(analyser.out.find("candidates were found"), std::string::npos) << analyser.out;
    EXPECT_TRUE(FileExists(dir.File("KEYFILE.ERR")));

    // Compared inside EXPECT_TRUE so that a failure prints the short message and not two whole
    // binary files.
    EXPECT_TRUE(ReadFile(dir.File("FILENBR.DAT")) == dat) << "data file changed";
    EXPECT_TRUE(ReadFile(dir.File("FILENBR.IDX")) == idx) << "index file changed";
    EXPECT_EQ(ReadFile(dir.File("FILENBR.RPT")), "earlier report\r\n");
    EXPECT_FALSE(FileExists(dir.File("OLDDATA.DAT")));
  }
}

// Every entry as the index holds it: key and the record it refers to.
std::vector<std::pair<std::string, std::int32_t>> Entries(const TempDir& dir) {
  keyfile::INITKEYFILE();
  keyfile::DATASET ds;
  keyfile::KFOpen(ds, keyfile::FILENAME(dir.File("FILENBR.DAT")), 46,
                  keyfile::FILENAME(dir.File("FILENBR.IDX")), 12, {common::FileDbRecKey, true});
  std::vector<std::pair<std::string, std::int32_t>> out;
  // ADD_FAILURE is used because ASSERT macros need a function returning void. The empty list
  // returned then also fails the callers' size checks.
  if (!ds.engine->OK) {
    ADD_FAILURE() << "cannot open the database in " << dir.path();
    return out;
  }
  common::FileDbRecBytes bytes{};
  keyfile::AnyKey key;
  // The first KFNext after opening yields the first entry, and OK turns false once there is none
  // left, which ends the loop.
  for (keyfile::KFNext(ds, bytes.data(), key); ds.engine->OK;
       keyfile::KFNext(ds, bytes.data(), key)) {
    // KFRECNUM belongs to the entry just read, so it is taken before the next KFNext replaces it.
    out.emplace_back(key.str(), ds.engine->KFRECNUM);
  }
  keyfile::KFClose(ds);
  return out;
}

TEST(IndexRebuild, AMissingIndexIsRebuiltWithTheSameEntriesAndTheRunGoesOn) {
  TempDir intact;
  MakeRealDatabase(intact);
  const auto before = Entries(intact);
  ASSERT_EQ(before.size(), 3000u);

  TempDir dir;
  // Only the data file is copied, which leaves the index missing.
  fs::copy_file(intact.File("FILENBR.DAT"), dir.File("FILENBR.DAT"));
  // N1.ZIP is already counted, so the run updates an entry and adds none. 20 Aug is later than the
  // days used to make the database.
  WriteFile(dir.File("day.log"), Log({OpusDl("C:\\F\\N1.ZIP", "20 Aug")}));
  const auto r = RunBinary(dir.path().string(), {"day.log", "-Q"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The notice has to appear although -Q is given.
  EXPECT_NE(r.out.find("\nThe count index FILENBR.IDX was missing; rebuilt from FILENBR.DAT, "
                       "3,000 entries\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Converting"), std::string::npos);
  EXPECT_FALSE(FileExists(dir.File("OLDDATA.DAT")));
  EXPECT_TRUE(CheckCounts(dir).sound()) << CheckCounts(dir).Describe();

  // The same run on the intact database gives the same entries and counts.
  fs::copy_file(dir.File("day.log"), intact.File("day.log"));
  ASSERT_EQ(RunBinary(intact.path().string(), {"day.log", "-Q"}).exit_code, 0);
  // Both folders ran the same log, so any difference would come from the rebuilt index.
  EXPECT_EQ(ReadCounts(dir.path().string()), ReadCounts(intact.path().string()));
}

TEST(IndexRebuild, TheRebuiltIndexHoldsEveryRecordInUseUnderItsOwnRecordNumber) {
  TempDir dir;
  MakeRealDatabase(dir);
  // Free a few records, so that the rebuild must leave the free list out.
  keyfile::INITKEYFILE();
  {
    keyfile::DATASET ds;
    keyfile::KFOpen(ds, keyfile::FILENAME(dir.File("FILENBR.DAT")), 46,
                    keyfile::FILENAME(dir.File("FILENBR.IDX")), 12, {common::FileDbRecKey, false});
    ASSERT_TRUE(ds.engine->OK);
    // These are the names for i = 0, 1 and 2 with salt 1. Deleting them leaves freed records in
    // the data file, with 2997 still in use.
    for (const char* name : {"N1.ZIP", "N7920.ZIP", "N15839.ZIP"}) {
      keyfile::AnyKey key(Key(name));
      keyfile::KFDelete(ds, key);
      ASSERT_TRUE(ds.engine->OK) << name;
    }
    keyfile::KFClose(ds);
  }
  // Taken after the deletions and before the index is removed, so it is what the rebuild must
  // reproduce.
  const auto before = Entries(dir);
  ASSERT_EQ(before.size(), 2997u);
  fs::remove(dir.File("FILENBR.IDX"));

  keyfile::INITKEYFILE();
  keyfile::DATASET ds;
  const std::int32_t n =
      keyfile::RebuildIndex(ds, keyfile::FILENAME(dir.File("FILENBR.DAT")), 46,
                            keyfile::FILENAME(dir.File("FILENBR.IDX")), 12, common::FileDbRecKey);
  ASSERT_TRUE(ds.engine->OK);
  EXPECT_EQ(n, 2997);
  // RebuildIndex leaves the dataset open; it is closed before the files are read again by name.
  keyfile::KFClose(ds);
  EXPECT_TRUE(CheckCounts(dir).sound()) << CheckCounts(dir).Describe();
  // The pairs include record numbers, so a rebuild that numbered the records afresh, closing the
  // gaps left by the deletions, would fail here.
  EXPECT_EQ(Entries(dir), before);
}

// Written through the dataset layer, then the index taken away.
void MakeDataFileOnly(const TempDir& dir, int n, const std::function<void(std::string&)>& edit) {
  // File i gets the count i + 1, so a test can tell which entry it has read back: F7.ZIP must show
  // 8.
  Counts counts;
  for (int i = 0; i < n; ++i) {
    counts[Key("F" + std::to_string(i) + ".ZIP")] = Entry{"19890801", "19890805", i + 1};
  }
  WriteCounts(dir.path().string(), counts);
  // The index goes before the edit, so nothing but the data file carries the change.
  fs::remove(dir.File("FILENBR.IDX"));
  std::string dat = ReadFile(dir.File("FILENBR.DAT"));
  edit(dat);
  WriteFile(dir.File("FILENBR.DAT"), dat);
}

TEST(IndexRebuild, ThirtyEightCurrentRecordsAreRebuiltNotConverted) {
  TempDir dir;
  MakeDataFileOnly(dir, 38, [](std::string&) {});
  // 38 records and the one record-sized block before them make 39 * 46 bytes. The length alone
  // therefore can't tell 46-byte records from 39-byte ones, and the contents must decide.
  ASSERT_EQ(fs::file_size(dir.File("FILENBR.DAT")), 1794u);  // also 46 records of 39 bytes
  // A log without downloads leaves the counts as they were written.
  WriteFile(dir.File("day.log"), Log({}));
  const auto r = RunBinary(dir.path().string(), {"day.log", "-Q"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("rebuilt from FILENBR.DAT, 38 entries"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Converting"), std::string::npos) << r.out;
  EXPECT_FALSE(FileExists(dir.File("OLDDATA.DAT")));
  const Counts counts = ReadCounts(dir.path().string());
  ASSERT_EQ(counts.size(), 38u);
  EXPECT_EQ(counts.at(Key("F7.ZIP")), (Entry{"19890801", "19890805", 8}));
}

TEST(IndexRebuild, DamageAmongTheRecordsStopsTheRunAndWritesNothing) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> edit;
  };
  // The first edit copies 13 bytes, the length byte and 12 characters of a name, so both records
  // yield the same key. The second sets a length byte to 13, one more than a key can hold.
  const Case cases[] = {
      // Record 2 (F1.ZIP) renamed to record 1's name.
      {"two records under one key",
       [](std::string& d) { d.replace(kRec * 2 + 4, 13, d.substr(kRec + 4, 13)); }},
      {"a name longer than a key", [](std::string& d) { d[kRec * 3 + 4] = 13; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    MakeDataFileOnly(dir, 10, c.edit);
    // Read after the edit: the run must leave even the damaged bytes alone.
    const std::string dat = ReadFile(dir.File("FILENBR.DAT"));
    WriteFile(dir.File("day.log"), Log({OpusDl("C:\\F\\F1.ZIP")}));
    const auto r = RunBinary(dir.path().string(), {"day.log"});
    EXPECT_EQ(r.exit_code, 255) << r.out;
    EXPECT_NE(ReadFile(dir.File("KEYFILE.ERR")).find("Error 1007: Data file is damaged"),
              std::string::npos);
    EXPECT_EQ(ReadFile(dir.File("FILENBR.DAT")), dat);
    // No half-built index may stay behind, or the next run would no longer find the index missing.
    EXPECT_FALSE(FileExists(dir.File("FILENBR.IDX")));
    EXPECT_FALSE(FileExists(dir.File("FILENBR.RPT")));
  }
}

// meldrake in dir as a user who may not write the database files; as root,
// in a child that gives up root first.
testing_support::ProcessResult RunMeldrakeUnprivileged(const TempDir& dir,
                                                       const std::vector<std::string>& args) {
  // Root may write files whatever their permission bits say, so the test would prove nothing as
  // root. Any other user can simply run the program.
  if (geteuid() != 0) {
    return RunProcess(ProgramPath("meldrake"), args, dir.path().string());
  }
  constexpr uid_t kNobody = 65534;
  const std::string program = ProgramPath("meldrake");
  const std::string out_file = dir.File("meldrake.out");
  const pid_t pid = fork();
  if (pid == 0) {
    // The pointers borrow from program and args, which stay alive until execv replaces the
    // process. execv wants char* and a closing null, hence the const_cast.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    // The order matters: groups and group id must be dropped while still root, since after setuid
    // the process may no longer change them. The output file is opened last, as the new user, so
    // the folder must be writable for that user.
    if (chdir(dir.path().c_str()) != 0 || setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 ||
        setuid(kNobody) != 0 || std::freopen(out_file.c_str(), "w", stdout) == nullptr) {
      // _exit, not exit, so that the child doesn't run the test program's exit handlers or flush
      // its buffers a second time.
      _exit(120);
    }
    execv(program.c_str(), argv.data());
    // Reached only when execv fails, as a successful call does not return.
    _exit(121);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  testing_support::ProcessResult r;
  // Death by a signal is reported as the shell does it: signal 11 becomes 139.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // The file is missing when the child stopped before freopen. Only standard output is captured on
  // this path.
  r.out = FileExists(out_file) ? ReadFile(out_file) : "";
  return r;
}

// Exit codes of the child above when it could not become that user or start
// the program as that user.
constexpr int kCannotDrop = 120;
// This value and the one before repeat the _exit arguments above and must change with them, or a
// machine that can't switch users would fail the test and not skip it.
constexpr int kCannotStart = 121;

TEST(ReadOnly, MeldrakeReadsADatabaseItMayNotWrite) {
  TempDir dir;
  MakeRealDatabase(dir);
  WriteFile(dir.File("OKDATA.DAT"), "N1.ZIP      here\r\nNEVER.ZIP   gone\r\n");
  const std::string dat = ReadFile(dir.File("FILENBR.DAT"));
  const std::string idx = ReadFile(dir.File("FILENBR.IDX"));
  // Nobody keeps write permission, not even the owner, so this also holds when the test itself is
  // not run as root.
  for (const char* name : {"FILENBR.DAT", "FILENBR.IDX", "OKDATA.DAT"}) {
    fs::permissions(dir.File(name),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  // The folder stays writable: the report goes there.
  fs::permissions(dir.path(), fs::perms::all);

  const auto r = RunMeldrakeUnprivileged(dir, {"-SOKDATA.DAT"});
  if (r.exit_code == kCannotDrop || r.exit_code == kCannotStart) {
    GTEST_SKIP() << "cannot run meldrake as an unprivileged user here (" << r.exit_code << ")";
  }
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // N1.ZIP is in the database and NEVER.ZIP is not, so exactly one of the two lines in OKDATA.DAT
  // is a candidate.
  EXPECT_NE(r.out.find("    1 candidates were found in this log"), std::string::npos) << r.out;
  const std::string report = ReadFile(dir.File("FILENBR.RPT"));
  EXPECT_NE(report.find("NEVER.ZIP   gone"), std::string::npos) << report;
  EXPECT_EQ(report.find("N1.ZIP"), std::string::npos) << report;
  EXPECT_TRUE(ReadFile(dir.File("FILENBR.DAT")) == dat);
  EXPECT_TRUE(ReadFile(dir.File("FILENBR.IDX")) == idx);
}

}  // namespace
}  // namespace counter_test
