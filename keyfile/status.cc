#include "keyfile/status.h"

#include <memory>
#include <string>
#include <vector>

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

namespace {

// The text of the fatal-error report, one line per element.
std::vector<std::string> ErrorReportLines(const FILENAME& FILENM, std::int32_t R,
                                          const ERRORSTRING& ERRORSTR) {
  const platform::DateTime now = platform::Now();
  std::vector<std::string> lines;
  lines.push_back("Keyed Access Fatal Error generated at  " + std::to_string(now.hour) + ":" +
                  std::to_string(now.minute) + ":" + std::to_string(now.second) + " " +
                  std::to_string(now.month) + "/" + std::to_string(now.day) + "/" +
                  std::to_string(now.year));
  lines.emplace_back();
  lines.push_back("Error " + std::to_string(KFSTATUS) + ERRORSTR.str());
  lines.emplace_back();
  if (!FILENM.empty()) {
    lines.push_back("File: " + FILENM.str());
    lines.push_back("Record: " + std::to_string(R));
  }
  lines.emplace_back();
  lines.push_back("Error occured in procedure/function " + ERRORPROC.str());
  if (KFERRORLEVEL > 2) {
    lines.push_back("As a result from a call to " + USERPROC.str());
  }
  return lines;
}

enum class ReportWritten { kYes, kNotCreated, kNotWritten };

ReportWritten WriteErrorReport(const std::vector<std::string>& lines) {
  // Written in one piece through the file seam rather than a text writer: a
  // failed write must not leave the fatal path (a full disk is a likely
  // cause of the error being reported).
  platform::Env* env = platform::GetEnv();
  std::unique_ptr<platform::File> file;
  if (env->Open("KEYFILE.ERR", platform::OpenMode::kCreate, &file) != 0) {
    return ReportWritten::kNotCreated;
  }
  std::string text;
  for (const std::string& l : lines) {
    text += l + "\r\n";
  }
  const int rc = file->WriteAt(0, text.data(), text.size());
  const int close_rc = file->Close();
  if (rc != 0 || close_rc != 0) {
    // An empty or cut-off report would only mislead.
    env->Remove("KEYFILE.ERR");
    return ReportWritten::kNotWritten;
  }
  return ReportWritten::kYes;
}

}  // namespace

bool OUTPUTERROR(const FILENAME& FILENM, std::int32_t R, const ERRORSTRING& ERRORSTR) {
  return WriteErrorReport(ErrorReportLines(FILENM, R, ERRORSTR)) == ReportWritten::kYes;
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
  const std::vector<std::string> report = ErrorReportLines(filenm, r, errorstr);
  const ReportWritten written = WriteErrorReport(report);
  const std::string infomessage =
      written == ReportWritten::kYes          ? "See KEYFILE.ERR for more information"
      : written == ReportWritten::kNotCreated ? "Could not create error file KEYFILE.ERR"
                                              : "Could not write error file KEYFILE.ERR";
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
  if (written != ReportWritten::kYes) {
    // The report has no file to go to: the screen is its only record.
    for (const std::string& line : report) {
      platform::WriteLine(line);
    }
  }
  if (KFERRORPROC != nullptr) {
    INHANDLER = true;
    KFERRORPROC();
  }
  platform::Exit(kFatalExitCode);
}

}  // namespace keyfile
