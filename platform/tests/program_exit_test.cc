/*
 * Checks how a run ends: RunProgram calls the program body and turns a normal return, Exit,
 * RunTimeFailure or an escaping exception into an exit code. Most tests install a capturing
 * environment and look at what reached standard output and standard error. The last one starts a
 * real process, to see the code and the error line from outside.
 */
#include "platform/program_exit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/env.h"
#include "platform/error_codes.h"
#include "platform/screen.h"
#include "testing/capture_env.h"

namespace platform {
namespace {

TEST(ProgramExitTest, NormalReturnIsZero) {
  testing_support::InstalledCaptureEnv env;
  EXPECT_EQ(RunProgram([](const std::vector<std::string>&) {}, {}), 0);
}

TEST(ProgramExitTest, ExitCodeAndArgs) {
  testing_support::InstalledCaptureEnv env;
  std::vector<std::string> seen;
  const int code = RunProgram(
      [&](const std::vector<std::string>& args) {
        seen = args;
        WriteLine("before");
        // Exit leaves the body at once, yet RunProgram still returns to its caller with the code,
        // which is what makes such runs testable in one process.
        Exit(6);
        WriteLine("after");  // not reached
      },
      {"-SOKDATA.DAT", "-Q"});
  EXPECT_EQ(code, 6);
  EXPECT_EQ(seen, (std::vector<std::string>{"-SOKDATA.DAT", "-Q"}));
  EXPECT_EQ(env.out, "before\n");
  // Output must be flushed by the time RunProgram returns.
  EXPECT_GE(env.flushes, 1);
}

TEST(ProgramExitTest, RunTimeFailureLine) {
  EXPECT_EQ(RunTimeFailureLine(2, "ACTIVITY.LOG"),
            "Runtime error 2: File not found (ACTIVITY.LOG)");
  EXPECT_EQ(RunTimeFailureLine(101, "FILENBR.RPT"),
            "Runtime error 101: Disk write error (FILENBR.RPT)");
  // Parts without a text drop out: 18 has no message, so the colon goes too, and an empty name
  // takes its brackets with it.
  EXPECT_EQ(RunTimeFailureLine(18, "X"), "Runtime error 18 (X)");
  EXPECT_EQ(RunTimeFailureLine(100, ""), "Runtime error 100: Disk read error");
}

TEST(ProgramExitTest, RunTimeFailureWritesOneLineOnStandardErrorAndExits) {
  testing_support::InstalledCaptureEnv env;
  const int code = RunProgram(
      [](const std::vector<std::string>&) {
        Write("half a line");
        RunTimeFailure(5, "FILENBR.RPT");
      },
      {});
  EXPECT_EQ(code, 5);
  EXPECT_EQ(env.err, "Runtime error 5: File access denied (FILENBR.RPT)\n");
  // The unfinished line gets no line end; the error goes to the other stream.
  EXPECT_EQ(env.out, "half a line");
}

// An environment that runs out of memory as soon as a file is opened.
class OpenThrowsEnv : public testing_support::InstalledCaptureEnv {
 public:
  int Open(const std::string& /*name*/, OpenMode /*mode*/,
           std::unique_ptr<File>* /*file*/) override {
    throw std::bad_alloc();
  }
};

TEST(ProgramExitTest, AnyExceptionEndsTheRunWithOneLineAndCode255) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    std::string err;
  };
  // Running out of memory has a fixed text, other standard exceptions give their own, and an empty
  // text or a thrown value of another type becomes "Unexpected error".
  const Case cases[] = {
      {"out of memory in a file open",
       [] {
         std::unique_ptr<File> f;
         GetEnv()->Open("ACTIVITY.LOG", OpenMode::kRead, &f);
       },
       "Not enough memory\n"},
      {"standard exception", [] { throw std::runtime_error("index too deep"); },
       "index too deep\n"},
      {"standard exception without text", [] { throw std::runtime_error(""); },
       "Unexpected error\n"},
      {"anything else", [] { throw 7; }, "Unexpected error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new environment for each case starts with empty output. Its throwing Open matters only to
    // the first case.
    OpenThrowsEnv env;
    const int code = RunProgram(
        [&](const std::vector<std::string>&) {
          Write("half a line");
          c.fail();
          WriteLine("not reached");
        },
        {});
    EXPECT_EQ(code, 255);
    EXPECT_EQ(env.out, "half a line");
    EXPECT_EQ(env.err, c.err);
  }
}

TEST(ProgramExitTest, ExceptionInASilentRunComesAfterWhatTheScreenHeld) {
  OpenThrowsEnv env;
  const int code = RunProgram(
      [](const std::vector<std::string>&) {
        SetSilence(Silence::kHold, "see the help screen");
        WriteLine("Scanning ACTIVITY.LOG");
        std::unique_ptr<File> f;
        GetEnv()->Open("ACTIVITY.LOG", OpenMode::kRead, &f);
      },
      {});
  EXPECT_EQ(code, 255);
  EXPECT_EQ(env.out, "");
  // The held line comes first and the reason last. As a reason was given, the help note does not
  // appear.
  EXPECT_EQ(env.err, "Scanning ACTIVITY.LOG\nNot enough memory\n");
}

TEST(ProgramExitTest, InProcessRun) {
  const auto r = testing_support::RunInProcess(
      [](const std::vector<std::string>& args) {
        // Were the arguments not passed on, at would throw and the exit code would be 255, not
        // 101.
        WriteLine(args.at(0));
        RunTimeFailure(101, "OUT.RPT");
      },
      {"hello"});
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(r.out, "hello\n");
  EXPECT_EQ(r.err, "Runtime error 101: Disk write error (OUT.RPT)\n");
}

// The real process: what the sysop's batch file sees.
TEST(ProgramExitDeathTest, RealProcessExitCodeAndStandardError) {
  // The threadsafe style runs the test program afresh for the child instead of carrying on from a
  // bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child drops any installed environment, so its output reaches the real streams. Only
  // standard error is matched, and the pattern is anchored at both ends, so "progress" or any
  // second line there would fail the test.
  EXPECT_EXIT(
      {
        SetEnv(nullptr);
        std::exit(RunProgram(
            [](const std::vector<std::string>&) {
              Write("progress");
              RunTimeFailure(3, "C:/NOWHERE/LOG.TXT");
            },
            {}));
      },
      ::testing::ExitedWithCode(3), "^Runtime error 3: Path not found \\(C:/NOWHERE/LOG.TXT\\)\n$");
}

}  // namespace
}  // namespace platform
