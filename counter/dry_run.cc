/*
 * Guards both ends of a dry run: the check comes before recovery and the opening of the database,
 * which could change files for good, and the rollback at the end takes the place of the close that
 * would keep the changes.
 */
#include "counter/dry_run.h"

#include "counter/refusal.h"
#include "counter/run_state.h"
#include "keyfile/dataset.h"
#include "platform/env.h"
#include "platform/screen.h"

namespace korvanex {

Refusal CheckDryRunPossible(const Settings& settings) {
  platform::Env* env = platform::GetEnv();
  const std::string journal = keyfile::JournalName(settings.DATASETNAME.str());
  if (env->Exists(journal)) {
    return "A dry run leaves the count database as it is, but " + journal +
           " holds an interrupted run to undo first: run korvanex without --dry-run.";
  }
  // Without an index OPENDB would create, convert or rebuild. A missing data file beside a present
  // index passes here and is refused by OPENDB.
  if (!env->Exists(settings.INDEXFILENAME.str())) {
    return "A dry run needs the count database " + settings.DATASETNAME.str() + " with its index " +
           settings.INDEXFILENAME.str() +
           "; it would be made, converted or rebuilt: nothing was changed.";
  }
  return {};
}

Refusal EndDryRun(const Settings& settings, RunState& run) {
  const keyfile::RecoverResult r = keyfile::Rollback(run.COUNTS);
  // kNone counts as success too: there was nothing to roll back.
  if (r.kind == keyfile::RecoverResult::kNone || r.kind == keyfile::RecoverResult::kRolledBack) {
    platform::WriteLine(
        "Dry run: the changes of this run were rolled back; the count database is "
        "as it was");
    return {};
  }
  return "Dry run: its changes could not be rolled back" +
         (r.error != 0 ? " (" + ErrorReason(r.error) + ")" : std::string()) +
         "; the next run undoes them from " + keyfile::JournalName(settings.DATASETNAME.str());
}

}  // namespace korvanex
