#include "keyfile/status.h"

#include <memory>
#include <string>

#include "keyfile/status_internal.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/error_codes.h"
#include "platform/program_exit.h"
#include "platform/screen.h"

namespace keyfile {

bool OK = true;
std::uint16_t KFSTATUS = 0;
void (*KFERRORPROC)() = nullptr;
bool INHANDLER = false;
std::uint8_t KFERRORLEVEL = 0;
PROCNAME USERPROC;
PROCNAME ERRORPROC;

namespace {

// The batch file that runs a program reads a non-zero code as "keep the log".
constexpr int kFatalExitCode = 255;

}  // namespace

void KFDEBUGIN(std::string_view name) {
  ++KFERRORLEVEL;
  if (KFERRORLEVEL == 1) {
    USERPROC = name;
  } else {
    ERRORPROC = name;
  }
}

void KFDEBUGOUT() {
  --KFERRORLEVEL;
}

ERRORSTRING RUNTIMEERROR(std::uint16_t code) {
  return ERRORSTRING(platform::RunTimeMessage(code));
}

ERRORSTRING KFERROR(std::uint16_t code) {
  switch (code) {
    case RECTOOLARGE:
      return ERRORSTRING("Record size is greater than MaxDataRecSize");
    case RECTOOSMALL:
      return ERRORSTRING("Record size is too small");
    case KEYTOOLARGE:
      return ERRORSTRING("Key length is greater than MaxKeyLen");
    case RECSIZEMISMATCH:
      return ERRORSTRING("Data File created with different record size");
    case KEYSIZEMISMATCH:
      return ERRORSTRING("Index File created with different key or page size");
    case MEMOVERFLOW:
      return ERRORSTRING("Not enough memory for page stack");
    case INDEXDAMAGED:
      return ERRORSTRING("Index file is damaged");
    case DATADAMAGED:
      return ERRORSTRING("Data file is damaged");
    case TREETOODEEP:
      return ERRORSTRING("Index tree has reached its height limit");
    default:
      return RUNTIMEERROR(code);
  }
}

std::int16_t CENTER(std::int16_t LEN, std::int16_t LEFT, std::int16_t RIGHT) {
  return static_cast<std::int16_t>((RIGHT - LEFT + 1) / 2 - LEN / 2);
}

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
  if (BORDERC != BACK) {
    W.VIS.X1 = static_cast<std::uint8_t>(W.VIS.X1 + 2);
    W.VIS.X2 = static_cast<std::uint8_t>(W.VIS.X2 - 2);
    W.VIS.Y1 = static_cast<std::uint8_t>(W.VIS.Y1 + 1);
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
  platform::Window(b.X1, b.Y1, b.X2, b.Y2);
  platform::TextBackground(W.BACKCOLOR);
  platform::ClearWindow();
  platform::TextColor(W.BORDERCOLOR);
  if (W.BORDERCOLOR != W.BACKCOLOR) {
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

bool OUTPUTERROR(const FILENAME& FILENM, std::int32_t R, const ERRORSTRING& ERRORSTR) {
  // Written in one piece through the file seam rather than a text writer: a
  // failed write must not leave the fatal path (a full disk is a likely
  // cause of the error being reported).
  std::unique_ptr<platform::File> file;
  if (platform::GetEnv()->Open("KEYFILE.ERR", platform::OpenMode::kCreate, &file) != 0) {
    return false;
  }
  const platform::DateTime now = platform::Now();
  std::string text;
  auto line = [&text](const std::string& s) { text += s + "\r\n"; };
  line("Keyed Access Fatal Error generated at  " + std::to_string(now.hour) + ":" +
       std::to_string(now.minute) + ":" + std::to_string(now.second) + " " +
       std::to_string(now.month) + "/" + std::to_string(now.day) + "/" + std::to_string(now.year));
  line("");
  line("Error " + std::to_string(KFSTATUS) + ERRORSTR.str());
  line("");
  if (!FILENM.empty()) {
    line("File: " + FILENM.str());
    line("Record: " + std::to_string(R));
  }
  line("");
  line("Error occured in procedure/function " + ERRORPROC.str());
  if (KFERRORLEVEL > 2) {
    line("As a result from a call to " + USERPROC.str());
  }
  file->WriteAt(0, text.data(), text.size());
  file->Close();
  return true;
}

void KFCRASH(const FILENAME& filenm, std::int32_t r) {
  if (INHANDLER) {
    platform::Exit(kFatalExitCode);
  }
  BEEP();
  ERRORSTRING errorstr = KFERROR(KFSTATUS);
  if (!errorstr.empty()) {
    errorstr = ": " + errorstr.str();
  }
  const std::string infomessage = OUTPUTERROR(filenm, r, errorstr)
                                      ? "See KEYFILE.ERR for more information"
                                      : "Could not create error file KEYFILE.ERR";
  RECTANGLE dimensions;
  WINDOWREC errorwindow;
  SETRECT(dimensions, 70, 5);
  NEWWINDOW(errorwindow, "Keyed Access Error", dimensions, 15, 0, 15, true);
  platform::GotoXY(2, 2);
  platform::Write(std::to_string(KFSTATUS));
  if (!errorstr.empty()) {
    platform::Write(errorstr.view());
  }
  platform::GotoXY(CENTER(static_cast<std::int16_t>(infomessage.size()), 1,
                          static_cast<std::int16_t>(errorwindow.VIS.X2 - errorwindow.VIS.X1)),
                   4);
  platform::Write(infomessage);
  platform::ReadKey();
  platform::Window(1, 1, 80, 25);
  platform::GotoXY(1, 24);
  platform::LowVideo();
  platform::ClrEol();
  if (KFERRORPROC != nullptr) {
    INHANDLER = true;
    KFERRORPROC();
  }
  platform::Exit(kFatalExitCode);
}

}  // namespace keyfile
