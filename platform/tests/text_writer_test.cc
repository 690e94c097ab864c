/*
 * Checks the exact bytes a report file ends up with, and how failures come out. Create returns its
 * error code to the caller, whereas a failed write or close ends the program body, so those tests
 * run it through RunInProcess and look at the exit code and standard error.
 */
#include "platform/text_writer.h"

#include <gtest/gtest.h>

#include "platform/error_codes.h"
#include "platform/program_exit.h"
#include "testing/capture_env.h"
#include "testing/test_support.h"

namespace platform {
namespace {

using testing_support::ReadFile;
using testing_support::TempDir;

// The name fills 12 columns with three blanks and the number 6 columns with four, hence seven
// blanks between them. A number wider than its width is written whole.
TEST(TextWriterTest, CrLfAndRightAlignedNumbers) {
  TempDir dir;
  TextWriter w;
  ASSERT_EQ(w.Create(dir.File("R.RPT")), 0);
  w.Write("GAMES.ZIP   ");
  w.WriteNumber(12, 6);
  w.WriteLine();
  w.WriteLine("second");
  w.WriteNumber(1234567, 3);
  w.WriteLine("");
  w.Close();
  EXPECT_EQ(ReadFile(dir.File("R.RPT")), "GAMES.ZIP       12\r\nsecond\r\n1234567\r\n");
}

// The old file is longer than the new text of about 229,000 bytes, so leftovers would show. The
// text passes the 64 KiB flush mark several times, which tests that the pieces join without gap or
// overlap.
TEST(TextWriterTest, CreateReplacesAndLargeOutputSurvivesBuffering) {
  TempDir dir;
  testing_support::WriteFile(dir.File("R.RPT"), std::string(500000, 'o'));
  TextWriter w;
  ASSERT_EQ(w.Create(dir.File("R.RPT")), 0);
  std::string want;
  for (int i = 0; i < 20000; ++i) {
    w.WriteLine("line " + std::to_string(i));
    want += "line " + std::to_string(i) + "\r\n";
  }
  w.Close();
  EXPECT_EQ(ReadFile(dir.File("R.RPT")), want);
}

TEST(TextWriterTest, CreateFailureIsReturned) {
  TempDir dir;
  TextWriter w;
  EXPECT_EQ(w.Create(dir.File("NODIR/R.RPT")), kPathNotFound);
  EXPECT_EQ(w.Create(dir.path().string()), kAccessDenied);
}

TEST(TextWriterTest, WriteFailureTakesTheRunTimeFailurePath) {
  if (!testing_support::FileExists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full";
  }
  const auto r = testing_support::RunInProcess(
      [](const std::vector<std::string>&) {
        TextWriter w;
        ASSERT_EQ(w.Create("/dev/full"), 0);
        // These 15 bytes stay in the buffer, so the device refuses them only when Close flushes.
        w.WriteLine("a report line");
        w.Close();
        ADD_FAILURE() << "Close returned after a write failure";
      },
      {});
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(r.err, "Runtime error 101: Disk write error (/dev/full)\n");
}

TEST(TextWriterTest, WriteWithoutCreateFails) {
  const auto r = testing_support::RunInProcess(
      [](const std::vector<std::string>&) {
        TextWriter w;
        w.WriteLine("x");
      },
      {});
  EXPECT_EQ(r.exit_code, 103);
  EXPECT_EQ(r.err, "Runtime error 103: File not open\n");
}

}  // namespace
}  // namespace platform
