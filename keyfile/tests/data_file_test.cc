// Data files on disk: header bytes, the free list, staleness of the header,
// and the fatal errors of record access.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "keyfile/data_file.h"
#include "keyfile/tests/engine_fixture.h"
#include "platform/error_codes.h"
#include "platform/fault_env.h"
#include "platform/program_exit.h"
#include "testing/test_support.h"

namespace keyfile::testing_engine {
namespace {

using testing_support::ReadFile;

// Runs data files through create, add, delete, flush, close and open, and compares the fields of
// the DATAFILE with the bytes on disk at each stage. Record 0 holds the header, so data records
// count from 1 and record n starts at n times the record size. The base fixture gives each test
// its own temporary folder and a reset engine. Errors that end the program are run in-process and
// judged by exit code 255 and the text they leave; a table drives the create, open and read cases,
// while the last tests make chosen disk steps fail.
class DataFileTest : public EngineTest {};

TEST_F(DataFileTest, FreshFileIsOneHeaderRecord) {
  DATAFILE f;
  MakeFile(f, FILENAME("A.DAT"), 46);
  ASSERT_TRUE(DefaultEngine().OK);
  EXPECT_EQ(DefaultEngine().KFSTATUS, 0);
  EXPECT_EQ(f.NUMREC, 1);
  EXPECT_EQ(f.FIRSTFREE, -1);
  EXPECT_EQ(f.NUMBERFREE, 0);
  // Little-endian header: first free record -1 in four bytes, the free count and one more zero
  // field in eight, then record size 46 as 2E 00. That makes 14 bytes, and 32 zeros pad the record
  // to 46.
  std::string expected = "\xFF\xFF\xFF\xFF" + std::string(8, '\0') + "\x2E" + std::string(1, '\0');
  expected += std::string(32, '\0');
  EXPECT_EQ(ReadFile(Path("A.DAT")), expected);
  // MakeFile already put the complete header on disk, so closing an untouched file must leave the
  // same bytes.
  CloseFile(f);
  EXPECT_EQ(ReadFile(Path("A.DAT")), expected);

  // The smallest record holds the header exactly.
  DATAFILE g;
  MakeFile(g, FILENAME("B.DAT"), 14);
  ASSERT_TRUE(DefaultEngine().OK);
  CloseFile(g);
  EXPECT_EQ(ReadFile(Path("B.DAT")).size(), 14u);
}

// Freed records form a chain through the file itself: the first four bytes of a deleted record
// hold the number of the one freed before it, and FIRSTFREE names the newest. Deleting 2 and then
// 3 gives the chain 3, 2, -1, so later adds must hand out 3, then 2, and then extend the file with
// record 4.
TEST_F(DataFileTest, FreeListIsLastInFirstOutAndTheHeaderStaysStaleUntilFlush) {
  DATAFILE f;
  MakeFile(f, FILENAME("A.DAT"), 20);
  const std::string rec(20, 'r');
  std::int32_t r1 = 0, r2 = 0, r3 = 0;
  AddRec(f, r1, rec.data());
  AddRec(f, r2, rec.data());
  AddRec(f, r3, rec.data());
  EXPECT_EQ((std::vector<int>{r1, r2, r3}), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(f.NUMREC, 4);
  EXPECT_EQ(ReadFile(Path("A.DAT")).size(), 80u);

  DeleteRec(f, 2);
  DeleteRec(f, 3);
  EXPECT_EQ(f.FIRSTFREE, 3);
  EXPECT_EQ(f.NUMBERFREE, 2);
  std::string disk = ReadFile(Path("A.DAT"));
  // Record 3 starts at 3 * 20 = 60 and record 2 at 2 * 20 = 40.
  EXPECT_EQ(I32(disk, 60), 2);   // record 3 links to 2
  EXPECT_EQ(I32(disk, 40), -1);  // record 2 ends the chain
  // Links are on disk at once, the header only after a flush.
  EXPECT_EQ(I32(disk, 0), -1);
  EXPECT_EQ(I32(disk, 4), 0);
  FlushFile(f);
  disk = ReadFile(Path("A.DAT"));
  EXPECT_EQ(I32(disk, 0), 3);
  EXPECT_EQ(I32(disk, 4), 2);

  // The file stays open after a flush.
  char buf[20];
  GetRec(f, 1, buf);
  EXPECT_EQ(std::string(buf, 20), rec);

  std::int32_t r = 0;
  AddRec(f, r, rec.data());
  EXPECT_EQ(r, 3);
  AddRec(f, r, rec.data());
  EXPECT_EQ(r, 2);
  AddRec(f, r, rec.data());
  EXPECT_EQ(r, 4);
  EXPECT_EQ(f.NUMBERFREE, 0);
  EXPECT_EQ(f.FIRSTFREE, -1);
  CloseFile(f);
  disk = ReadFile(Path("A.DAT"));
  // Reusing 3 and 2 did not grow the file; record 4 did, from 80 to 100 bytes. The close then
  // wrote the emptied list to the header.
  EXPECT_EQ(disk.size(), 100u);
  EXPECT_EQ(I32(disk, 0), -1);
}

TEST_F(DataFileTest, OpenTrustsTheStoredHeaderAndCountsRecordsFromTheLength) {
  DATAFILE f;
  MakeFile(f, FILENAME("A.DAT"), 20);
  const std::string rec(20, 'x');
  std::int32_t r = 0;
  for (int i = 0; i < 3; ++i) {
    AddRec(f, r, rec.data());
  }
  FlushFile(f);
  // This changes the list in memory and the link in record 1, but the header on disk still
  // describes the empty list of the flush.
  DeleteRec(f, 1);
  f = DATAFILE{};  // ends without a close: the free list on disk is the flushed one

  DATAFILE g;
  OpenFile(g, FILENAME("A.DAT"), 20);
  ASSERT_TRUE(DefaultEngine().OK);
  // 80 bytes / 20 = 4 records. The deletion of record 1 is lost, because the list comes from the
  // header and the freed record is not searched for.
  EXPECT_EQ(g.NUMREC, 4);
  EXPECT_EQ(g.FIRSTFREE, -1);
  EXPECT_EQ(g.NUMBERFREE, 0);
  EXPECT_EQ(g.ITEMSIZE, 20);
  CloseFile(g);
}

TEST_F(DataFileTest, MissingFileIsAResultNotAnError) {
  DATAFILE f;
  OpenFile(f, FILENAME("NONE.DAT"), 46);
  EXPECT_FALSE(DefaultEngine().OK);
  // The caller learns of the missing file from OK and status 2, and the attempt must not create
  // the file as a side effect.
  EXPECT_EQ(DefaultEngine().KFSTATUS, 2);
  EXPECT_FALSE(testing_support::FileExists(Path("NONE.DAT")));

  // A create that fails is silent too, and leaves DefaultEngine().KFSTATUS at 0.
  DATAFILE g;
  MakeFile(g, FILENAME("NO/SUCH/DIR.DAT"), 46);
  EXPECT_FALSE(DefaultEngine().OK);
  EXPECT_EQ(DefaultEngine().KFSTATUS, 0);
}

// One fatal scenario on A.DAT. prepare builds the file outside the caught run, so the error found
// in the report comes from run alone.
struct FatalCase {
  const char* name;
  std::function<void(const std::string& dir)> prepare;
  std::function<void()> run;
  const char* error_line;
  const char* record_line;
};

class DataFileFatalTest : public EngineTest, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(DataFileFatalTest, EndsThroughTheFatalPath) {
  const FatalCase& c = GetParam();
  c.prepare(dir_.path().string());
  const auto result = RunFatal(c.run);
  EXPECT_EQ(result.exit_code, 255);
  const std::string log = ErrorLog();
  // Matching the line end as well keeps "Record: 3" from being satisfied by a longer number such
  // as 30.
  EXPECT_NE(log.find(std::string(c.error_line) + "\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(std::string("File: A.DAT\r\n") + c.record_line + "\r\n"), std::string::npos)
      << log;
}

// Leaves a closed A.DAT of (records + 1) * reclen bytes, the header record included. reclen must
// lie in 14 to 46, or MakeFile itself ends in a fatal error.
void MakeA(int reclen, int records) {
  DATAFILE f;
  MakeFile(f, FILENAME("A.DAT"), static_cast<std::uint16_t>(reclen));
  const std::string rec(static_cast<std::size_t>(reclen), 'a');
  std::int32_t r = 0;
  for (int i = 0; i < records; ++i) {
    AddRec(f, r, rec.data());
  }
  CloseFile(f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataFileFatalTest,
    ::testing::Values(
        FatalCase{"RecordTooSmall", [](const std::string&) {},
                  [] {
                    // One byte less than the 14 the header needs.
                    DATAFILE f;
                    MakeFile(f, FILENAME("A.DAT"), 13);
                  },
                  "Error 1001: Record size is too small", "Record: 0"},
        FatalCase{"RecordTooLarge", [](const std::string&) {},
                  [] {
                    DATAFILE f;
                    // One byte more than 46, the largest size these tests create successfully.
                    MakeFile(f, FILENAME("A.DAT"), 47);
                  },
                  "Error 1000: Record size is greater than MaxDataRecSize", "Record: 0"},
        FatalCase{"OpenedWithOtherSize", [](const std::string&) { MakeA(46, 0); },
                  [] {
                    // 40 bytes can be read from the 46-byte file, so the open gets as far as
                    // comparing the stored size with the one asked for.
                    DATAFILE f;
                    OpenFile(f, FILENAME("A.DAT"), 40);
                  },
                  "Error 1003: Data File created with different record size", "Record: 0"},
        FatalCase{"ShorterThanOneRecord", [](const std::string&) { MakeA(20, 0); },
                  [] {
                    // The file holds 20 bytes and a record of 30 is wanted, so the read falls
                    // short before the sizes can be compared.
                    DATAFILE f;
                    OpenFile(f, FILENAME("A.DAT"), 30);
                  },
                  "Error 100: Disk read error", "Record: 0"},
        FatalCase{"SmallerSizeMismatch", [](const std::string&) { MakeA(20, 0); },
                  [] {
                    // Here 16 of the 20 bytes suffice for the read, and the stored 20 then
                    // disagrees.
                    DATAFILE f;
                    OpenFile(f, FILENAME("A.DAT"), 16);
                  },
                  "Error 1003: Data File created with different record size", "Record: 0"},
        FatalCase{"ReadPastTheEnd", [](const std::string&) { MakeA(20, 2); },
                  [] {
                    DATAFILE f;
                    OpenFile(f, FILENAME("A.DAT"), 20);
                    char buf[20];
                    // 60 bytes / 20 gives NUMREC 3, while the records are 0 to 2; record 3 would
                    // start exactly at the end of the file.
                    GetRec(f, f.NUMREC, buf);
                  },
                  "Error 100: Disk read error", "Record: 3"}),
    [](const ::testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.name); });

TEST_F(DataFileTest, EmptyFileLeftByARejectedSize) {
  const auto result = RunFatal([] {
    DATAFILE f;
    MakeFile(f, FILENAME("A.DAT"), 47);
  });
  EXPECT_EQ(result.exit_code, 255);
  // The file is created before its record size is checked, so the rejected call leaves it behind
  // with no header.
  EXPECT_EQ(ReadFile(Path("A.DAT")).size(), 0u);
}

TEST_F(DataFileTest, FailedWriteIsFatalAndAFullDiskRefusesTheReport) {
  DATAFILE f;
  const std::string rec(20, 'w');
  std::int32_t r = 0;
  testing_support::CaptureEnv capture;
  platform::FaultEnv fault(&capture);
  // Locals are destroyed in reverse order, so scoped goes first, while the fault and capture
  // environments it relies on still exist.
  testing_support::ScopedEnv scoped(&fault);
  MakeFile(f, FILENAME("A.DAT"), 20);
  // MakeFile has used up its steps by now, so the next one is the record write of AddRec.
  fault.FailAt(fault.steps() + 1, platform::kDiskWriteError, true);
  const int code = platform::RunProgram([&](const auto&) { AddRec(f, r, rec.data()); }, {});
  EXPECT_EQ(code, 255);
  // The full disk refuses the report file too; the window says so.
  EXPECT_FALSE(testing_support::FileExists(Path("KEYFILE.ERR")));
  EXPECT_NE(capture.out.find("101: Disk write error"), std::string::npos) << capture.out;
  EXPECT_NE(capture.out.find("Could not create error file KEYFILE.ERR"), std::string::npos);
}

TEST_F(DataFileTest, AReportThatCannotBeWrittenDoesNotLeaveTheFatalPath) {
  DATAFILE f;
  const std::string rec(20, 'w');
  std::int32_t r = 0;
  testing_support::CaptureEnv capture;
  platform::FaultEnv fault(&capture);
  testing_support::ScopedEnv scoped(&fault);
  MakeFile(f, FILENAME("A.DAT"), 20);
  // The record write fails; so does the write of the report once created.
  fault.FailAt(fault.steps() + 1, platform::kDiskWriteError);
  // The step number of the report's creation is not known beforehand. The observer waits for that
  // step and arms the one after it, which is the write of the report.
  fault.SetObserver(
      [&](std::uint64_t number, platform::FaultEnv::Step kind, const std::string& name) {
        if (kind == platform::FaultEnv::Step::kCreate &&
            name.find("KEYFILE.ERR") != std::string::npos) {
          fault.FailAt(number + 1, platform::kDiskWriteError);
        }
      });
  const int code = platform::RunProgram([&](const auto&) { AddRec(f, r, rec.data()); }, {});
  EXPECT_EQ(code, 255);
  EXPECT_NE(capture.out.find("101: Disk write error"), std::string::npos) << capture.out;
  // The report that could not be written is shown instead, and no cut-off
  // file is left to mislead.
  EXPECT_NE(capture.out.find("Could not write error file KEYFILE.ERR"), std::string::npos);
  // "Error 101" is the wording of the report, whereas the window's own line starts with the bare
  // number.
  EXPECT_NE(capture.out.find("Error 101: Disk write error"), std::string::npos) << capture.out;
  EXPECT_NE(capture.out.find("Error occured in procedure/function"), std::string::npos);
  EXPECT_FALSE(testing_support::FileExists("KEYFILE.ERR"));
}

TEST_F(DataFileTest, FailedSyncIsFatal) {
  DATAFILE f;
  testing_support::CaptureEnv capture;
  platform::FaultEnv fault(&capture);
  testing_support::ScopedEnv scoped(&fault);
  MakeFile(f, FILENAME("B.DAT"), 20);
  // The flush writes the header (one step), then syncs (the next).
  fault.FailAt(fault.steps() + 2, platform::kAccessDenied);
  const int code = platform::RunProgram([&](const auto&) { FlushFile(f); }, {});
  EXPECT_EQ(code, 255);
  // This fault does not outlast its step, so the report can still be written. Record 0 is named
  // because the flush was writing the header.
  EXPECT_NE(ErrorLog().find("Error 5: File access denied\r\n\r\nFile: B.DAT\r\nRecord: 0\r\n"),
            std::string::npos)
      << ErrorLog();
}

}  // namespace
}  // namespace keyfile::testing_engine
