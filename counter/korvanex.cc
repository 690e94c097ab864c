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
#include "platform/screen.h"
#include "platform/strkit.h"
#include "platform/text_reader.h"

namespace korvanex {

namespace {

void ShowBanner() {
  const common::BannerTime shown = common::ShowBanner(
      "KORVANEX Ver 3.12 by Ferrowick   August 12, 1989",
      "Comments and bug reports are welcome through this program's project pages.");
  CURRENTDATE = shown.date;
  const platform::DateTime& now = shown.now;
  CURRENTYEAR = static_cast<std::uint16_t>(now.year);
  CURRENTMONTH = static_cast<std::uint16_t>(now.month);
  CURRENTDAY = static_cast<std::uint16_t>(now.day);
  CURRENTDOW = static_cast<std::uint16_t>(now.dow);
}

// A run that ends early on an error it sees (a log or report that fails, a
// fatal engine error, a refusal) takes its changes back before the lock goes:
// the next run then finds the database as this one found it, and no journal.
class RollBackUnlessCommitted {
 public:
  RollBackUnlessCommitted() = default;
  RollBackUnlessCommitted(const RollBackUnlessCommitted&) = delete;
  RollBackUnlessCommitted& operator=(const RollBackUnlessCommitted&) = delete;
  ~RollBackUnlessCommitted() {
    if (!keyfile::InTransaction(COUNTS)) {
      return;  // committed, or never begun
    }
    const keyfile::RecoverResult r = keyfile::Rollback(COUNTS);
    if (r.kind == keyfile::RecoverResult::kRolledBack) {
      platform::WriteLine("The changes of this run to the count database were undone");
    } else if (r.kind != keyfile::RecoverResult::kNone) {
      platform::WriteLine("The changes of this run could not be undone" +
                          (r.error != 0 ? " (" + ErrorReason(r.error) + ")" : std::string()) +
                          ": the next run undoes them from " +
                          keyfile::JournalName(DATASETNAME.str()));
    }
  }
};

// A folder the run cannot write would stop it at its first change, after
// the log was read; the journal's own name is tried before anything else.
void CheckFolderWritable() {
  platform::Env* env = platform::GetEnv();
  const std::string probe = keyfile::JournalName(DATASETNAME.str());
  std::unique_ptr<platform::File> f;
  int rc = env->Open(probe, platform::OpenMode::kCreate, &f);
  if (rc == 0) {
    f->Close();
    rc = env->Remove(probe);
  }
  if (rc != 0) {
    RefuseRun("The folder of the count database " + DATASETNAME.str() + " cannot be written: " +
              probe + " cannot be made there (" + ErrorReason(rc) + "); nothing was changed.");
  }
}

void Run(const std::vector<std::string>& words, void (*scan)(platform::TextReader&)) {
  common::InstallFatalWindow();
  keyfile::INITKEYFILE();
  ResetRunState();
  keyfile::ResetDataset(COUNTS);
  STATS = common::FILEDBREC();
  LOGDATE = "";
  BeginPrunedList();

  std::vector<std::string> args = words;
  const ExtraOptions extra = TakeExtraOptions(&args);
  if (extra.silent) {
    args.emplace_back("-Q");  // no echo, progress or screen list
    platform::SetSilence(platform::Silence::kDrop);
  }
  ShowBanner();
  if (extra.silent) {
    // From here on what the screen shows is said only should the run fail.
    platform::SetSilence(platform::Silence::kHold, kSilentHelpNote);
  }
  if (args.empty()) {
    INSTRUCTIONS();
  }
  LOGFILENAME = args[0];
  platform::TextReader log;
  if (const int rc = log.Open(LOGFILENAME); rc != 0) {
    if (rc != platform::kFileNotFound && rc != platform::kPathNotFound) {
      // There is a log, but it cannot be read: the help screen would not say why.
      RefuseRun("The log file " + LOGFILENAME + " cannot be opened (" + ErrorReason(rc) + ").");
    }
    platform::WriteLine("Log file not found");
    INSTRUCTIONS();
  }
  READPARAMS(args);
  recount_log = extra.recount;
  if (extra.dry_run) {
    // What is remembered of the log is shown, never changed.
    keep_positions = false;
  }
  std::unique_ptr<platform::FileLock> lock;
  if (const int rc = common::LockDatabase(DATASETNAME.str(), true, "KORVANEX", &lock); rc != 0) {
    RefuseRun("The count database " + DATASETNAME.str() +
              " cannot be locked: " + common::LockName(DATASETNAME.str()) +
              " cannot be made or opened (" + ErrorReason(rc) + "); nothing was changed.");
  }
  if (extra.dry_run) {
    CheckDryRunPossible();
  }
  RollBackUnlessCommitted roll_back;
  RECOVERDB();
  CheckFolderWritable();
  StartFromPositions(log);
  OPENDB();
  scan(log);
  OUTP(DELETEDATE);
  RememberPositions();
  if (!extra.pruned_file.empty()) {
    WritePrunedList(extra.pruned_file);
  }
  if (extra.dry_run) {
    EndDryRun();
    return;
  }
  keyfile::KFClose(COUNTS);
}

}  // namespace

void Main(const std::vector<std::string>& args) {
  Run(args, SCANLOG);
}

void MainCountingEachDownload(const std::vector<std::string>& args) {
  Run(args, SCANLOG_EACH);
}

}  // namespace korvanex
