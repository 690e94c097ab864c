/*
 * Turns a fatal engine error into a report, a display and a program exit. KFDEBUGIN and KFDEBUGOUT
 * bracket traced routines and keep the call depth and two routine names in the Engine. KFCRASH
 * reads these with KFSTATUS, has ErrorReportLines build the text, and passes the same lines to
 * WriteErrorReport and the presenter. The presenter is shared by the whole process, so it has to
 * be set before a crash to have any effect.
 */
#include "keyfile/status.h"

#include <memory>
#include <string>
#include <vector>

#include "keyfile/engine.h"
#include "keyfile/status_internal.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/error_codes.h"
#include "platform/program_exit.h"

namespace keyfile {

namespace {

// The batch file that runs a program reads a non-zero code as "keep the log".
constexpr int kFatalExitCode = 255;

// A function-local static is built on first use, so SetFatalPresenter also works during static
// initialisation. Until it is called both pointers are null and a crash shows nothing.
FatalPresenter& Presenter() {
  static FatalPresenter presenter;
  return presenter;
}

}  // namespace

// Depth 1 names the routine the program called; deeper entries overwrite ERRORPROC. If A calls B
// and B calls C, USERPROC is A and ERRORPROC is C.
void KFDEBUGIN(Engine& engine, std::string_view name) {
  ++engine.KFERRORLEVEL;
  if (engine.KFERRORLEVEL == 1) {
    engine.USERPROC = name;
  } else {
    engine.ERRORPROC = name;
  }
}

void KFDEBUGOUT(Engine& engine) {
  --engine.KFERRORLEVEL;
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

namespace {

// The text of the fatal-error report, one line per element.
std::vector<std::string> ErrorReportLines(const Engine& engine, const FILENAME& file_name,
                                          std::int32_t record, const ERRORSTRING& error_text) {
  const platform::DateTime now = platform::Now();
  std::vector<std::string> lines;
  lines.push_back("Keyed Access Fatal Error generated at  " + std::to_string(now.hour) + ":" +
                  std::to_string(now.minute) + ":" + std::to_string(now.second) + " " +
                  std::to_string(now.month) + "/" + std::to_string(now.day) + "/" +
                  std::to_string(now.year));
  lines.emplace_back();
  // No separator is added here: error_text must bring its own ": ", as in "Error 1006: Index file
  // is damaged".
  lines.push_back("Error " + std::to_string(engine.KFSTATUS) + error_text.str());
  lines.emplace_back();
  // The record number is reported only along with a file name.
  if (!file_name.empty()) {
    lines.push_back("File: " + file_name.str());
    lines.push_back("Record: " + std::to_string(record));
  }
  lines.emplace_back();
  lines.push_back("Error occured in procedure/function " + std::string(engine.ERRORPROC));
  if (engine.KFERRORLEVEL > 2) {
    lines.push_back("As a result from a call to " + std::string(engine.USERPROC));
  }
  return lines;
}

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
  // Close runs even after a failed write, and before Remove; its own failure also counts as an
  // unwritten report.
  const int close_rc = file->Close();
  if (rc != 0 || close_rc != 0) {
    // An empty or cut-off report would only mislead.
    env->Remove("KEYFILE.ERR");
    return ReportWritten::kNotWritten;
  }
  return ReportWritten::kYes;
}

}  // namespace

// Both failure kinds, not created and not written, come back as false.
bool OUTPUTERROR(const Engine& engine, const FILENAME& FILENM, std::int32_t R,
                 const ERRORSTRING& ERRORSTR) {
  return WriteErrorReport(ErrorReportLines(engine, FILENM, R, ERRORSTR)) == ReportWritten::kYes;
}

void SetFatalPresenter(const FatalPresenter& presenter) {
  Presenter() = presenter;
}

void KFCRASH(Engine& engine, const FILENAME& filenm, std::int32_t r) {
  // INHANDLER is set once the hook has started, so a crash inside the hook exits here, neither
  // recursing nor overwriting the first report.
  if (engine.INHANDLER) {
    platform::Exit(kFatalExitCode);
  }
  const FatalPresenter& presenter = Presenter();
  if (presenter.alert != nullptr) {
    presenter.alert();
  }
  FatalReport report;
  report.status = engine.KFSTATUS;
  report.errorstr = KFERROR(engine.KFSTATUS);
  // A code without a message keeps an empty string, so its line ends after the number.
  if (!report.errorstr.empty()) {
    report.errorstr = ": " + report.errorstr.str();
  }
  report.lines = ErrorReportLines(engine, filenm, r, report.errorstr);
  report.written = WriteErrorReport(report.lines);
  if (presenter.show != nullptr) {
    presenter.show(report);
  }
  // The hook runs last, with the report already attempted; if it returns, the exit below still
  // ends the program.
  if (engine.KFERRORPROC != nullptr) {
    engine.INHANDLER = true;
    engine.KFERRORPROC();
  }
  platform::Exit(kFatalExitCode);
}

}  // namespace keyfile
