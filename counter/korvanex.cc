#include "counter/korvanex.h"

#include "common/banner.h"
#include "common/database_use.h"
#include "common/fatal_window.h"
#include "counter/counting.h"
#include "counter/dry_run.h"
#include "counter/extra_options.h"
#include "counter/log_positions.h"
#include "counter/params.h"
#include "counter/pruned_list.h"
#include "counter/refusal.h"
#include "counter/report.h"
#include "counter/run_state.h"
#include "counter/scanner.h"
#include "keyfile/dataset.h"
#include "platform/clock.h"
#include "platform/error_codes.h"
#include "platform/program_exit.h"
#include "platform/screen.h"
#include "platform/strkit.h"
#include "platform/text_reader.h"

namespace korvanex {

namespace {

RunDate ShowBanner() {
  const common::BannerTime shown = common::ShowBanner(
      "KORVANEX Ver 3.12 by Ferrowick   August 12, 1989",
      "Comments and bug reports are welcome through this program's project pages.");
  RunDate today;
  today.CURRENTDATE = shown.date;
  const platform::DateTime& now = shown.now;
  today.CURRENTYEAR = static_cast<std::uint16_t>(now.year);
  today.CURRENTMONTH = static_cast<std::uint16_t>(now.month);
  today.CURRENTDAY = static_cast<std::uint16_t>(now.day);
  today.CURRENTDOW = static_cast<std::uint16_t>(now.dow);
  return today;
}

// A run that ends early on an error it sees (a log or report that fails, a
// fatal engine error, a refusal) takes its changes back before the lock goes:
// the next run then finds the database as this one found it, and no journal.
class RollBackUnlessCommitted {
 public:
  RollBackUnlessCommitted(const Settings& settings, RunState& run)
      : settings_(settings), run_(run) {}
  RollBackUnlessCommitted(const RollBackUnlessCommitted&) = delete;
  RollBackUnlessCommitted& operator=(const RollBackUnlessCommitted&) = delete;
  ~RollBackUnlessCommitted() {
    if (!keyfile::InTransaction(run_.COUNTS)) {
      return;  // committed, or never begun
    }
    const keyfile::RecoverResult r = keyfile::Rollback(run_.COUNTS);
    if (r.kind == keyfile::RecoverResult::kRolledBack) {
      platform::WriteLine("The changes of this run to the count database were undone");
    } else if (r.kind != keyfile::RecoverResult::kNone) {
      platform::WriteLine("The changes of this run could not be undone" +
                          (r.error != 0 ? " (" + ErrorReason(r.error) + ")" : std::string()) +
                          ": the next run undoes them from " +
                          keyfile::JournalName(settings_.DATASETNAME.str()));
    }
  }

 private:
  const Settings& settings_;
  RunState& run_;
};

// A folder the run cannot write would stop it at its first change, after
// the log was read; the journal's own name is tried before anything else.
Refusal CheckFolderWritable(const Settings& settings) {
  platform::Env* env = platform::GetEnv();
  const std::string probe = keyfile::JournalName(settings.DATASETNAME.str());
  std::unique_ptr<platform::File> f;
  int rc = env->Open(probe, platform::OpenMode::kCreate, &f);
  if (rc == 0) {
    f->Close();
    rc = env->Remove(probe);
  }
  if (rc != 0) {
    return "The folder of the count database " + settings.DATASETNAME.str() +
           " cannot be written: " + probe + " cannot be made there (" + ErrorReason(rc) +
           "); nothing was changed.";
  }
  return {};
}

// The steps of a run return why it cannot go on; it ends here.
void EndIfRefused(const Refusal& why) {
  if (!why.empty()) {
    RefuseRun(why);
  }
}

void Run(const std::vector<std::string>& words, const RunOptions& options) {
  common::InstallFatalWindow();
  keyfile::INITKEYFILE();
  RunState run;

  std::vector<std::string> args = words;
  const ExtraOptions extra = TakeExtraOptions(&args);
  if (extra.instead != ExtraOptions::kRun) {
    EndInstead(extra);
  }
  if (extra.silent) {
    args.emplace_back("-Q");  // no echo, progress or screen list
    platform::SetSilence(platform::Silence::kDrop);
  }
  run.today = ShowBanner();
  if (extra.silent) {
    // From here on what the screen shows is said only should the run fail.
    platform::SetSilence(platform::Silence::kHold, kSilentHelpNote);
  }
  if (args.empty()) {
    INSTRUCTIONS();
  }
  const std::string& log_file_name = args[0];
  platform::TextReader log;
  if (const int rc = log.Open(log_file_name); rc != 0) {
    if (rc != platform::kFileNotFound && rc != platform::kPathNotFound) {
      // There is a log, but it cannot be read: the help screen would not say why.
      RefuseRun("The log file " + log_file_name + " cannot be opened (" + ErrorReason(rc) + ").");
    }
    platform::WriteLine("Log file not found");
    INSTRUCTIONS();
  }
  ParamsOutcome params = READPARAMS(args);
  if (params.kind == ParamsOutcome::kHelp) {
    INSTRUCTIONS(params.why);
  }
  if (params.kind == ParamsOutcome::kRefused) {
    RefuseRun(params.why);
  }
  params.settings.log_file_name = log_file_name;
  params.settings.recount_log = extra.recount;
  if (extra.dry_run) {
    // What is remembered of the log is shown, never changed.
    params.settings.keep_positions = false;
  }
  params.settings.scan_shape = options.scan_shape;
  const Settings& settings = params.settings;  // constant from here on

  std::unique_ptr<platform::FileLock> lock;
  if (const int rc = common::LockDatabase(settings.DATASETNAME.str(), true, "KORVANEX",
                                          options.lock_wait, &lock);
      rc == platform::kLockTaken) {
    platform::Exit(1);  // the lines were shown
  } else if (rc != 0) {
    RefuseRun("The count database " + settings.DATASETNAME.str() +
              " cannot be locked: " + common::LockName(settings.DATASETNAME.str()) +
              " cannot be made or opened (" + ErrorReason(rc) + "); nothing was changed.");
  }
  if (extra.dry_run) {
    EndIfRefused(CheckDryRunPossible(settings));
  }
  RollBackUnlessCommitted roll_back(settings, run);
  EndIfRefused(common::RecoverDatabase(settings.DATASETNAME.str(), settings.INDEXFILENAME.str()));
  EndIfRefused(CheckFolderWritable(settings));
  EndIfRefused(StartFromPositions(settings, run, log));
  EndIfRefused(OPENDB(settings, run));
  if (options.count_each_download) {
    ScanLogEachDownload(settings, run, log);
  } else {
    ScanLog(settings, run, log);
  }
  OUTP(settings, run, settings.DELETEDATE);
  RememberPositions(settings, run);
  if (!extra.pruned_file.empty()) {
    WritePrunedList(extra.pruned_file, run.pruned);
  }
  if (extra.dry_run) {
    EndIfRefused(EndDryRun(settings, run));
    return;
  }
  keyfile::KFClose(run.COUNTS);
}

}  // namespace

void Main(const std::vector<std::string>& args) {
  Run(args, RunOptions{});
}

void MainCountingEachDownload(const std::vector<std::string>& args) {
  RunOptions options;
  options.count_each_download = true;
  Run(args, options);
}

void MainWith(const RunOptions& options, const std::vector<std::string>& args) {
  Run(args, options);
}

}  // namespace korvanex
