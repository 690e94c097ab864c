// A silent run's screen: nothing on standard output, and what it held back
// on standard error, one line each, only when the run fails.
#include <gtest/gtest.h>

#include "platform/program_exit.h"
#include "platform/screen.h"
#include "testing/capture_env.h"

namespace platform {
namespace {

constexpr char kNote[] = "the command line was not understood";

// Texts placed in a framed window, as the engine's fatal path places them.
void FramedError() {
  Window(5, 18, 75, 23);
  ClearWindow();
  Window(1, 1, 80, 25);
  GotoXY(5, 18);
  for (int x = 5; x <= 75; ++x) {
    WriteCp437(205);
  }
  Window(7, 19, 73, 22);
  GotoXY(2, 2);
  Write("1003");
  Write(": Data File created with different record size");
  GotoXY(15, 4);
  Write("See KEYFILE.ERR for more information");
  Window(1, 1, 80, 25);
  GotoXY(1, 24);
  ClrEol();
}

TEST(Silence, HeldLinesReachStandardErrorOnlyWhenTheRunFails) {
  const struct {
    const char* what;
    void (*body)();
    int code;
    std::string err;
  } cases[] = {
      {"success", [] { WriteLine("The last run was interrupted"); }, 0, ""},
      {"framed error",
       [] {
         WriteLine("Processing log file DAY.LOG");
         FramedError();
         Exit(255);
       },
       255,
       "Processing log file DAY.LOG\n1003: Data File created with different record size\n"
       "See KEYFILE.ERR for more information\n"},
      {"message then help screen",
       [] {
         WriteLine("Log file not found");
         ClrScr();
         WriteLine("help text");
         Exit(1);
       },
       1, "Log file not found\n"},
      {"help screen alone",
       [] {
         ClrScr();
         WriteLine("help text");
         Exit(1);
       },
       1, std::string(kNote) + "\n"},
      {"help screen and its own line",
       [] {
         ClrScr();
         WriteLine("help text");
         WriteErrorLine("Unknown option: --frob");
         Exit(1);
       },
       1, "Unknown option: --frob\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto body = c.body;
    const auto r = testing_support::RunInProcess(
        [body](const std::vector<std::string>&) {
          SetSilence(Silence::kDrop);
          WriteLine("Monday August 21, 1989");  // the banner: never a message
          SetSilence(Silence::kHold, kNote);
          body();
        },
        {});
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // The silence ends with the run.
  const auto after = testing_support::RunInProcess(
      [](const std::vector<std::string>&) { WriteLine("shown"); }, {});
  EXPECT_EQ(after.out, "shown\n");
}

TEST(Silence, ASilentRunWaitsForNoKey) {
  testing_support::InstalledCaptureEnv env;
  env.input_is_terminal = true;
  env.keys = "x";
  ResetScreen();
  SetSilence(Silence::kHold);
  EXPECT_EQ(ReadKey(), -1);  // its error window is not shown
  EXPECT_EQ(env.keys, "x");
  ResetScreen();
  EXPECT_EQ(ReadKey(), 'x');
}

}  // namespace
}  // namespace platform
