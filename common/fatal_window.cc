/*
 * Draws the engine's fatal error as a framed text window and waits for a key. ShowFatalWindow
 * sizes the window with SETRECT and opens it with NEWWINDOW, which paints it through DISPLAYWINDOW
 * and BOX. Afterwards the full screen is restored, and the report's lines are printed there when
 * they did not reach the error file. InstallFatalWindow hands this to the engine as callbacks.
 */
#include "common/fatal_window.h"

#include <string>

#include "platform/screen.h"

namespace common {

// Gives an offset computed from the width alone, without adding LEFT: LEN 70 between 1 and 80
// gives 40 - 35 = 5.
std::int16_t CENTER(std::int16_t LEN, std::int16_t LEFT, std::int16_t RIGHT) {
  return static_cast<std::int16_t>((RIGHT - LEFT + 1) / 2 - LEN / 2);
}

// The far edges are start plus size, so both ends count: 70 by 5 gives columns 5 to 75 and rows 18
// to 23, the 8 moving it down from the middle.
void SETRECT(RECTANGLE& R, std::uint8_t WIDTH, std::uint8_t HEIGHT) {
  R.X1 = static_cast<std::uint8_t>(CENTER(WIDTH, 1, 80));
  R.X2 = static_cast<std::uint8_t>(R.X1 + WIDTH);
  R.Y1 = static_cast<std::uint8_t>(CENTER(HEIGHT, 1, 25) + 8);
  R.Y2 = static_cast<std::uint8_t>(R.Y1 + HEIGHT);
}

void NEWWINDOW(WINDOWREC& W, const std::string& TITLE, const RECTANGLE& R, std::uint8_t FORE,
               std::uint8_t BACK, std::uint8_t BORDERC, bool DISPLAY) {
  W = WINDOWREC{};
  W.BORDER = R;
  W.VIS = R;
  // A border in the background colour means no frame, so the text area keeps the whole rectangle.
  // Otherwise 5 to 75 by 18 to 23 shrinks to 7 to 73 by 19 to 22.
  if (BORDERC != BACK) {
    W.VIS.X1 = static_cast<std::uint8_t>(W.VIS.X1 + 2);
    W.VIS.X2 = static_cast<std::uint8_t>(W.VIS.X2 - 2);
    W.VIS.Y1 = static_cast<std::uint8_t>(W.VIS.Y1 + 1);
    // The bottom row is given up only if at least two rows of text remain.
    if (W.VIS.Y1 + 1 < W.VIS.Y2) {
      W.VIS.Y2 = static_cast<std::uint8_t>(W.VIS.Y2 - 1);
    }
  }
  W.FORECOLOR = FORE;
  W.BACKCOLOR = BACK;
  W.BORDERCOLOR = BORDERC;
  W.WTITLE = TITLE.substr(0, 255);
  if (DISPLAY) {
    DISPLAYWINDOW(W);
  }
}

void BOX(const WINDOWREC& W) {
  const RECTANGLE& b = W.BORDER;
  // The window is set before the clear, so that only this rectangle is wiped.
  platform::Window(b.X1, b.Y1, b.X2, b.Y2);
  platform::TextBackground(W.BACKCOLOR);
  platform::ClearWindow();
  platform::TextColor(W.BORDERCOLOR);
  if (W.BORDERCOLOR != W.BACKCOLOR) {
    // The frame is drawn in whole-screen coordinates, as b holds them.
    platform::Window(1, 1, 80, 25);
    platform::GotoXY(b.X1, b.Y1);
    platform::WriteCp437(201);
    for (int x = b.X1 + 1; x <= b.X2 - 1; ++x) {
      platform::WriteCp437(205);
    }
    platform::WriteCp437(187);
    for (int y = b.Y1 + 1; y <= b.Y2 - 1; ++y) {
      platform::GotoXY(b.X1, y);
      platform::WriteCp437(186);
      platform::GotoXY(b.X2, y);
      platform::WriteCp437(186);
    }
    platform::GotoXY(b.X1, b.Y2);
    platform::WriteCp437(200);
    for (int x = b.X1 + 1; x <= b.X2 - 1; ++x) {
      platform::WriteCp437(205);
    }
    platform::WriteCp437(188);
    // Back inside the rectangle, because the title's column counts from its left edge: 18
    // characters and two blanks start at 35 - 10 = 25.
    platform::Window(b.X1, b.Y1, b.X2, b.Y2);
    platform::GotoXY(CENTER(static_cast<std::int16_t>(W.WTITLE.size() + 2), b.X1, b.X2), 1);
    platform::TextColor(15);
    platform::Write(" " + W.WTITLE + " ");
  }
  platform::TextColor(W.FORECOLOR);
  platform::TextBackground(W.BACKCOLOR);
}

void DISPLAYWINDOW(const WINDOWREC& W) {
  BOX(W);
  platform::Window(W.VIS.X1, W.VIS.Y1, W.VIS.X2, W.VIS.Y2);
  platform::GotoXY(1, 1);
}

void BEEP() {
  platform::Sound(220, 200);
}

namespace {

// The window's pointer to the report, or why there is none.
std::string InfoMessage(keyfile::ReportWritten written) {
  switch (written) {
    case keyfile::ReportWritten::kYes:
      return "See KEYFILE.ERR for more information";
    case keyfile::ReportWritten::kNotCreated:
      return "Could not create error file KEYFILE.ERR";
    case keyfile::ReportWritten::kNotWritten:
      break;
  }
  // Reached by kNotWritten and by a value outside the enum.
  return "Could not write error file KEYFILE.ERR";
}

}  // namespace

void ShowFatalWindow(const keyfile::FatalReport& report) {
  const std::string INFOMESSAGE = InfoMessage(report.written);
  RECTANGLE DIMENSIONS;
  WINDOWREC ERRORWINDOW;
  SETRECT(DIMENSIONS, 70, 5);
  NEWWINDOW(ERRORWINDOW, "Keyed Access Error", DIMENSIONS, 15, 0, 15, true);
  platform::GotoXY(2, 2);
  platform::Write(std::to_string(report.status));
  if (!report.errorstr.empty()) {
    platform::Write(report.errorstr.view());
  }
  // Row 4 is the last text row. The 36-character message starts at 33 - 18 = 15.
  platform::GotoXY(CENTER(static_cast<std::int16_t>(INFOMESSAGE.size()), 1,
                          static_cast<std::int16_t>(ERRORWINDOW.VIS.X2 - ERRORWINDOW.VIS.X1)),
                   4);
  platform::Write(INFOMESSAGE);
  platform::ReadKey();
  // Lifts the window limits; row 24 lies just below the frame, which ends on row 23.
  platform::Window(1, 1, 80, 25);
  platform::GotoXY(1, 24);
  platform::LowVideo();
  platform::ClrEol();
  if (report.written != keyfile::ReportWritten::kYes) {
    // The report has no file to go to: the screen is its only record.
    for (const std::string& line : report.lines) {
      platform::WriteLine(line);
    }
  }
}

void InstallFatalWindow() {
  keyfile::SetFatalPresenter({.alert = BEEP, .show = ShowFatalWindow});
}

}  // namespace common
