/*
 * Pins down the run-time error numbers in two directions: from number to message text, and from
 * errno to number. The numbers also serve as exit codes when a run fails, so a changed mapping
 * shows outside the program.
 */
#include "platform/error_codes.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace platform {
namespace {

TEST(ErrorCodesTest, Messages) {
  EXPECT_EQ(RunTimeMessage(1), "Invalid DOS function code");
  EXPECT_EQ(RunTimeMessage(2), "File not found");
  EXPECT_EQ(RunTimeMessage(3), "Path not found");
  EXPECT_EQ(RunTimeMessage(4), "Too many open files");
  EXPECT_EQ(RunTimeMessage(5), "File access denied");
  EXPECT_EQ(RunTimeMessage(6), "Invalid file handle");
  EXPECT_EQ(RunTimeMessage(8), "Not enough memory");
  EXPECT_EQ(RunTimeMessage(12), "Invalid file access code");
  EXPECT_EQ(RunTimeMessage(15), "Invalid drive number");
  EXPECT_EQ(RunTimeMessage(16), "Cannot remove current directory");
  EXPECT_EQ(RunTimeMessage(17), "Cannot rename across drives");
  EXPECT_EQ(RunTimeMessage(100), "Disk read error");
  EXPECT_EQ(RunTimeMessage(101), "Disk write error");
  EXPECT_EQ(RunTimeMessage(102), "File not assigned");
  EXPECT_EQ(RunTimeMessage(103), "File not open");
  EXPECT_EQ(RunTimeMessage(104), "File not open for input");
  EXPECT_EQ(RunTimeMessage(105), "File not open for output");
  EXPECT_EQ(RunTimeMessage(106), "Invalid numeric format");
  EXPECT_EQ(RunTimeMessage(200), "Division by zero");
  EXPECT_EQ(RunTimeMessage(201), "Range check error");
  EXPECT_EQ(RunTimeMessage(202), "Stack overflow error");
  EXPECT_EQ(RunTimeMessage(203), "Heap overflow error");
  EXPECT_EQ(RunTimeMessage(204), "Invalid pointer operation");
  // Numbers in the gaps and beyond both ends give an empty text, which lets RunTimeFailureLine
  // leave the message out.
  for (int code : {0, 7, 9, 18, 99, 107, 199, 205, 1000, -1}) {
    EXPECT_EQ(RunTimeMessage(code), "") << code;
  }
}

TEST(ErrorCodesTest, FromErrno) {
  // The second argument is the code to use when errno has no mapping of its own; success stays 0
  // whatever it is.
  EXPECT_EQ(FromErrno(0, 100), 0);
  EXPECT_EQ(FromErrno(ENOENT, 100), 2);
  EXPECT_EQ(FromErrno(ENOTDIR, 100), 3);
  EXPECT_EQ(FromErrno(EMFILE, 100), 4);
  EXPECT_EQ(FromErrno(EACCES, 100), 5);
  EXPECT_EQ(FromErrno(EPERM, 100), 5);
  EXPECT_EQ(FromErrno(EROFS, 100), 5);
  EXPECT_EQ(FromErrno(EBADF, 100), 6);
  EXPECT_EQ(FromErrno(ENOMEM, 100), 8);
  // A full disk counts as a write error even when the caller passed the read error, 100, as its
  // fallback.
  EXPECT_EQ(FromErrno(ENOSPC, 100), 101);
  // EIO does not tell reading from writing, so the caller's fallback decides between 100 and 101.
  EXPECT_EQ(FromErrno(EIO, 100), 100);
  EXPECT_EQ(FromErrno(EIO, 101), 101);
}

}  // namespace
}  // namespace platform
