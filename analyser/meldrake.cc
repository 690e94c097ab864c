#include "analyser/meldrake.h"

#include "analyser/candidate_rows.h"
#include "analyser/extra_options.h"
#include "analyser/listing.h"
#include "analyser/params.h"
#include "analyser/scan.h"
#include "common/database_use.h"
#include "common/fatal_window.h"
#include "keyfile/dataset.h"
#include "platform/program_exit.h"
#include "platform/screen.h"
#include "platform/strkit.h"
#include "platform/text_reader.h"
#include "platform/text_writer.h"

namespace meldrake {

void Main(const std::vector<std::string>& words) {
  common::InstallFatalWindow();
  keyfile::INITKEYFILE();
  ResetScanState();
  std::vector<std::string> args = words;
  const ExtraOptions extra = TakeExtraOptions(&args);
  if (extra.ReadOnlyRun()) {
    args.emplace_back("-Q");  // a listing for other tools: no settings echo
  }
  const std::string current_date = extra.ReadOnlyRun() ? platform::DATE() : ShowBanner();
  if (words.empty()) {
    INSTRUCTIONS();
  }
  const RunSettings settings = READPARAMS(args);

  // A shared lock: readers run side by side, never beside a counting run. A
  // journal is only recovered under the exclusive lock, so that a live one
  // is never taken for an interrupted run; the lock is then kept, as short
  // as a reading run is.
  const std::string data_name = settings.DATASETNAME.str();
  const std::string journal = keyfile::JournalName(data_name);
  platform::Env* env = platform::GetEnv();
  std::unique_ptr<platform::FileLock> lock;
  bool exclusive = env->Exists(journal);
  for (;;) {
    // A lock file that cannot be made (read-only media) leaves the run
    // unlocked: it only reads, and cannot recover a journal there anyway.
    if (common::LockDatabase(data_name, exclusive, "MELDRAKE", &lock) != 0 || exclusive ||
        !env->Exists(journal)) {
      break;
    }
    lock.reset();
    exclusive = true;
  }
  RECOVERDB(settings);
  if (extra.ReadOnlyRun()) {
    OPENDB(settings);
    RunReadOnly(extra, current_date);
    keyfile::KFClose(COUNTS);
    return;
  }

  platform::TextReader list;
  if (list.Open(settings.SCANLISTNAME.str()) != 0) {
    platform::WriteLine("Scan list file not found");
    platform::Exit(6);
  }
  OPENDB(settings);

  // Created only now, so a run stopped above leaves an earlier report alone.
  platform::TextWriter report;
  const std::string report_name = settings.REPORTFILENAME.str();
  if (const int rc = report.Create(report_name); rc != 0) {
    platform::RunTimeFailure(rc, report_name);
  }

  if (extra.form_given) {
    WriteCandidateHeader(report, extra.form);
    ScanList(list, settings,
             [&](std::string_view line) { WriteCandidateRow(report, extra.form, line); });
  } else {
    ScanList(list, settings, report, current_date);
  }

  if (!settings.QUIET) {
    platform::WriteLine();
    platform::WriteLine(platform::RightAligned(DOWNCOUNT, 5) +
                        " candidates were found in this log");
  }
  report.Close();
  keyfile::KFClose(COUNTS);
}

}  // namespace meldrake
