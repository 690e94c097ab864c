// A dry run: the run does all it always does, then gives its changes to the
// count database back instead of keeping them.
#ifndef COUNTER_DRY_RUN_H_
#define COUNTER_DRY_RUN_H_

#include "counter/refusal.h"

namespace korvanex {

struct RunState;
struct Settings;

// Before anything is changed: refuses a dry run that could not leave the
// database as it found it, because it would first undo an interrupted run,
// or create, convert or rebuild the database.
[[nodiscard]] Refusal CheckDryRunPossible(const Settings& settings);

// In place of closing the database: rolls the run's changes back and says
// so in the run's last line; the refusal says that they could not be.
[[nodiscard]] Refusal EndDryRun(const Settings& settings, RunState& run);

}  // namespace korvanex

#endif  // COUNTER_DRY_RUN_H_
