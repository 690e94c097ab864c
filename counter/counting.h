// The count database while the log is read: opening (or creating, or
// converting) it, and counting one download into it.
#ifndef COUNTER_COUNTING_H_
#define COUNTER_COUNTING_H_

#include <cstdint>

#include "common/count_record.h"
#include "counter/refusal.h"
#include "keyfile/dataset.h"

namespace korvanex {

struct RunState;
struct Settings;

// The status the engine of counts left after its last call on it. Counter
// code reads it only through these.
inline bool LastCallOk(const keyfile::DATASET& counts) {
  return counts.engine->OK;
}
inline int LastStatus(const keyfile::DATASET& counts) {
  return counts.engine->KFSTATUS;
}
inline std::int32_t LastRecordNumber(const keyfile::DATASET& counts) {
  return counts.engine->KFRECNUM;
}

// Opens the database when its index is present, converts an older count
// file when only the data file is, and creates an empty database otherwise,
// as run.COUNTS. Returns why in one line naming the file when the database
// cannot be opened, converted or created, before anything is written.
[[nodiscard]] Refusal OPENDB(const Settings& settings, RunState& run);

// Counts one download of the 12-character key name on run.LOGDATE: finds or
// makes its entry (with the .ZIP to .ARC fallback under -Z), raises the count
// (stopping at 32767) and keeps the first and last dates.
void INCREMENT(const Settings& settings, RunState& run, const common::FILENAMEKEY& name);

// INCREMENT's steps on the entry rec once it is found or made: raises the
// count, shows the test-mode line and keeps the dates, WORKDATE being the
// download's converted log date.
void CountInto(const Settings& settings, common::FILEDBREC& rec, const common::STR8& WORKDATE);
// Sets run.STATS to the new entry for name: no downloads, no dates yet.
void NewEntry(RunState& run, const common::FILENAMEKEY& name);

// Reads the entry under key into run.STATS; false (STATS unchanged) when
// absent.
bool ReadEntry(RunState& run, const common::FILENAMEKEY& key);
// Stores rec in counts under its FILENAME with the given dataset operation.
void StoreEntry(keyfile::DATASET& counts, const common::FILEDBREC& rec,
                void (*operation)(keyfile::DATASET&, const void*, keyfile::AnyKey&));
// Rewrites rec into record recnum of counts, where a read or insert of rec's
// FILENAME found or put it in this run: no index search.
void StoreEntryAt(keyfile::DATASET& counts, const common::FILEDBREC& rec, std::int32_t recnum);

}  // namespace korvanex

#endif  // COUNTER_COUNTING_H_
