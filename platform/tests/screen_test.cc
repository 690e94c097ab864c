/*
 * Checks both faces of the screen: plain lines when output is redirected, ANSI sequences and UTF-8
 * frames when it is a terminal. The capturing environment decides which by its terminal flags.
 * Window, cursor and colours are kept between calls, so tests that act as a terminal call
 * ResetScreen before and after.
 */
#include "platform/screen.h"

#include <gtest/gtest.h>

#include "testing/capture_env.h"

namespace platform {
namespace {

// Draws what the engine's fatal path draws: a framed window with a title,
// two texts inside, then the return to the full screen.
void DrawErrorWindow() {
  Sound(220, 200);
  Window(5, 18, 75, 23);
  TextBackground(0);
  ClearWindow();
  TextColor(15);
  // The frame is drawn in whole-screen positions, around the same rectangle the window had:
  // corners in columns 5 and 75, with 69 bars between them.
  Window(1, 1, 80, 25);
  GotoXY(5, 18);
  WriteCp437(201);
  for (int x = 6; x <= 74; ++x) {
    WriteCp437(205);
  }
  WriteCp437(187);
  for (int y = 19; y <= 22; ++y) {
    GotoXY(5, y);
    WriteCp437(186);
    GotoXY(75, y);
    WriteCp437(186);
  }
  GotoXY(5, 23);
  WriteCp437(200);
  for (int x = 6; x <= 74; ++x) {
    WriteCp437(205);
  }
  WriteCp437(188);
  Window(5, 18, 75, 23);
  // Column 25, row 1 of this window is column 29, row 18 of the screen, so the title lands on the
  // top border.
  GotoXY(25, 1);
  TextColor(15);
  Write(" Keyed Access Error ");
  TextColor(15);
  TextBackground(0);
  Window(7, 19, 73, 22);
  GotoXY(1, 1);
  // Now relative to the inner window: column 8, row 20 of the screen. The second text goes to row
  // 22.
  GotoXY(2, 2);
  Write("1003");
  Write(": Data File created with different record size");
  GotoXY(15, 4);
  Write("See KEYFILE.ERR for more information");
  // Redirected input makes this return at once, so the drawing can run unattended.
  ReadKey();
  Window(1, 1, 80, 25);
  GotoXY(1, 24);
  LowVideo();
  ClrEol();
}

TEST(ScreenTest, RedirectedOutputHasNoEscapeSequences) {
  const auto r = testing_support::RunInProcess(
      [](const std::vector<std::string>&) {
        WriteLine("Saturday August 12, 1989");
        ClrScr();
        TextColor(14);
        LowVideo();
        WriteLine("help text");
        DrawErrorWindow();
        WriteLine("after");
      },
      {});
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\a'), std::string::npos) << r.out;
  for (unsigned char c : r.out) {
    EXPECT_LT(c, 128) << r.out;
  }
  // The window's texts sit on rows 18, 20 and 22 but come out without empty lines between them.
  // Their starting columns are not turned into leading blanks either.
  EXPECT_EQ(r.out,
            "Saturday August 12, 1989\n"
            "help text\n"
            " Keyed Access Error \n"
            "1003: Data File created with different record size\n"
            "See KEYFILE.ERR for more information\n"
            "after\n");
  EXPECT_EQ(r.err, "");
}

TEST(ScreenTest, RedirectedSameRowKeepsSpacing) {
  const auto r = testing_support::RunInProcess(
      [](const std::vector<std::string>&) {
        GotoXY(1, 5);
        Write("Name");
        GotoXY(10, 5);
        Write("Count");
        GotoXY(3, 6);
        Write("X");
        WriteLine();
      },
      {});
  // "Name" leaves the cursor in column 5, so moving to column 10 adds five blanks. X starts a new
  // row and gets none, although it was placed in column 3.
  EXPECT_EQ(r.out, "Name     Count\nX\n");
}

TEST(ScreenTest, RedirectedClrScrEndsAPendingLine) {
  const auto r = testing_support::RunInProcess(
      [](const std::vector<std::string>&) {
        Write("Log file not found");
        ClrScr();
        WriteLine("usage");
      },
      {});
  // Clearing prints nothing itself but ends the open line, so the two texts do not run together.
  EXPECT_EQ(r.out, "Log file not found\nusage\n");
}

TEST(ScreenTest, TerminalUsesAnsiAndUtf8Frames) {
  testing_support::InstalledCaptureEnv env;
  env.output_is_terminal = true;
  env.input_is_terminal = true;
  env.keys = "x";
  // Forgets what earlier tests in the same process left behind, so the sequences below start from
  // known colours and the full window.
  ResetScreen();
  ClrScr();
  Window(5, 18, 75, 23);
  GotoXY(2, 3);
  WriteCp437(201);
  WriteCp437(205);
  WriteCp437(187);
  WriteCp437(186);
  WriteCp437(200);
  WriteCp437(188);
  TextColor(15);
  LowVideo();
  Sound(220, 200);
  EXPECT_EQ(ReadKey(), 'x');
  // The single key is used up, so the next read gives -1.
  EXPECT_EQ(ReadKey(), -1);
  ResetScreen();
  EXPECT_NE(env.out.find("\x1b[2J\x1b[H"), std::string::npos);
  // Row 18 + 3 - 1 = 20, column 5 + 2 - 1 = 6.
  EXPECT_NE(env.out.find("\x1b[20;6H"), std::string::npos);  // window-relative position
  EXPECT_NE(env.out.find("\u2554\u2550\u2557\u2551\u255A\u255D"), std::string::npos);
  EXPECT_NE(env.out.find("\x1b[0;97;40m"), std::string::npos);  // white
  // Clearing the intensity bit turns 15 into 7, so 97 becomes 37.
  EXPECT_NE(env.out.find("\x1b[0;37;40m"), std::string::npos);  // low intensity: light grey
  EXPECT_NE(env.out.find('\a'), std::string::npos);
}

TEST(ScreenTest, ReadKeyDoesNotBlockWhenRedirected) {
  testing_support::InstalledCaptureEnv env;
  env.keys = "x";  // input is not a terminal: keys are not read
  EXPECT_EQ(ReadKey(), -1);
}

TEST(ScreenTest, CgaColoursMapOntoAnsi) {
  testing_support::InstalledCaptureEnv env;
  env.output_is_terminal = true;
  ResetScreen();
  // The palette numbers blue 1 and red 4, while ANSI has them the other way round, hence 34 here
  // and 41 below. Colours from 8 up use the bright range, so 14 gives 93.
  TextColor(1);  // blue
  EXPECT_NE(env.out.find("\x1b[0;34;40m"), std::string::npos) << env.out;
  // Emptied so that the next search cannot match an earlier sequence.
  env.out.clear();
  TextBackground(4);  // red
  EXPECT_NE(env.out.find("\x1b[0;34;41m"), std::string::npos) << env.out;
  env.out.clear();
  TextColor(14);  // yellow
  EXPECT_NE(env.out.find("\x1b[0;93;41m"), std::string::npos) << env.out;
  ResetScreen();
}

}  // namespace
}  // namespace platform
