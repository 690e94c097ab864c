#include "analyser/meldrake.h"

#include <memory>
#include <optional>
#include <variant>

#include "analyser/candidate_rows.h"
#include "analyser/extra_options.h"
#include "analyser/listing.h"
#include "analyser/params.h"
#include "analyser/run_data.h"
#include "analyser/scan.h"
#include "analyser/stop.h"
#include "common/database_use.h"
#include "common/fatal_window.h"
#include "keyfile/dataset.h"
#include "platform/error_codes.h"
#include "platform/program_exit.h"
#include "platform/screen.h"
#include "platform/strkit.h"
#include "platform/text_reader.h"
#include "platform/text_writer.h"

namespace meldrake {

namespace {

// A shared lock: readers run side by side, never beside a counting run. A
// journal is only recovered under the exclusive lock, so that a live one is
// never taken for an interrupted run; the lock is then kept, as short as a
// reading run is.
std::optional<Stop> LockForReading(const RunSettings& settings, std::chrono::milliseconds wait,
                                   std::unique_ptr<platform::FileLock>* lock) {
  const std::string data_name = settings.DATASETNAME.str();
  const std::string journal = keyfile::JournalName(data_name);
  platform::Env* env = platform::GetEnv();
  bool exclusive = env->Exists(journal);
  for (;;) {
    const int rc = common::LockDatabase(data_name, exclusive, "MELDRAKE", wait, lock);
    if (rc == platform::kLockTaken) {
      return Stop{1};
    }
    // A lock file that cannot be made (read-only media) leaves the run
    // unlocked: it only reads, and cannot recover a journal there anyway.
    if (rc != 0 || exclusive || !env->Exists(journal)) {
      return std::nullopt;
    }
    lock->reset();
    exclusive = true;
  }
}

// The whole run; returns its exit code.
int Run(const std::vector<std::string>& words, const RunOptions& options) {
  common::InstallFatalWindow();
  keyfile::INITKEYFILE();
  std::vector<std::string> args = words;
  const auto extra_or_stop = TakeExtraOptions(&args);
  if (const Stop* stop = std::get_if<Stop>(&extra_or_stop)) {
    return stop->code;
  }
  const ExtraOptions& extra = std::get<ExtraOptions>(extra_or_stop);
  if (extra.ReadOnlyRun()) {
    args.emplace_back("-Q");  // a listing for other tools: no settings echo
  }
  RunData run;
  run.CURRENTDATE = extra.ReadOnlyRun() ? platform::DATE() : ShowBanner();
  if (words.empty()) {
    return INSTRUCTIONS().code;
  }
  const auto settings_or_stop = READPARAMS(args);
  if (const Stop* stop = std::get_if<Stop>(&settings_or_stop)) {
    return stop->code;
  }
  const RunSettings& settings = std::get<RunSettings>(settings_or_stop);

  std::unique_ptr<platform::FileLock> lock;
  if (const auto stop = LockForReading(settings, options.lock_wait, &lock)) {
    return stop->code;
  }
  if (const auto stop = RecoverInterruptedRun(settings)) {
    return stop->code;
  }
  if (extra.ReadOnlyRun()) {
    if (const auto stop = OPENDB(settings, run)) {
      return stop->code;
    }
    if (const auto stop = RunReadOnly(extra, run)) {
      return stop->code;
    }
    keyfile::KFClose(run.COUNTS);
    return 0;
  }

  platform::TextReader list;
  if (list.Open(settings.SCANLISTNAME.str()) != 0) {
    platform::WriteLine("Scan list file not found");
    return 6;
  }
  if (const auto stop = OPENDB(settings, run)) {
    return stop->code;
  }

  // Created only now, so a run stopped above leaves an earlier report alone.
  platform::TextWriter report;
  const std::string report_name = settings.REPORTFILENAME.str();
  if (const int rc = report.Create(report_name); rc != 0) {
    platform::ShowRunTimeFailure(rc, report_name);
    return rc;
  }

  if (extra.form_given) {
    WriteCandidateHeader(report, extra.form);
    ScanList(list, settings, run,
             [&](std::string_view line) { WriteCandidateRow(report, extra.form, run, line); });
  } else {
    ScanList(list, settings, run, report);
  }

  if (!settings.QUIET) {
    platform::WriteLine();
    platform::WriteLine(platform::RightAligned(run.DOWNCOUNT, 5) +
                        " candidates were found in this log");
  }
  report.Close();
  keyfile::KFClose(run.COUNTS);
  return 0;
}

}  // namespace

void Main(const std::vector<std::string>& words) {
  MainWith(RunOptions{}, words);
}

void MainWith(const RunOptions& options, const std::vector<std::string>& words) {
  if (const int code = Run(words, options); code != 0) {
    platform::Exit(code);
  }
}

}  // namespace meldrake
