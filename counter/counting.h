// The count database while the log is read: opening (or creating, or
// converting) it, and counting one download into it.
#ifndef COUNTER_COUNTING_H_
#define COUNTER_COUNTING_H_

#include "common/count_record.h"
#include "keyfile/dataset.h"

namespace korvanex {

// The count database and the one count record in memory.
extern keyfile::DATASET COUNTS;
extern common::FILEDBREC STATS;

// Opens the database when its index is present, converts an older count
// file when only the data file is, and creates an empty database otherwise.
// A database that cannot be opened or created ends the run with one line
// naming the file and exit code 1, before anything is written.
// Undoes an interrupted run first; says so on the screen, also when quiet.
void RECOVERDB();
void OPENDB();

// Counts one download of the 12-character key name on LOGDATE: finds or
// makes its entry (with the .ZIP to .ARC fallback under -Z), raises the count
// (stopping at 32767) and keeps the first and last dates.
void INCREMENT(const common::FILENAMEKEY& name);

// INCREMENT's steps on the entry rec once it is found or made: raises the
// count, shows the test-mode line and keeps the dates, WORKDATE being the
// download's converted log date.
void CountInto(common::FILEDBREC& rec, const common::STR8& WORKDATE);
// Sets STATS to the new entry for name: no downloads, no dates yet.
void NewEntry(const common::FILENAMEKEY& name);

// Reads the entry under key into STATS; false (STATS unchanged) when absent.
bool ReadEntry(const common::FILENAMEKEY& key);
// Stores rec under its FILENAME with the given dataset operation.
void StoreEntry(const common::FILEDBREC& rec,
                void (*operation)(keyfile::DATASET&, const void*, keyfile::KFANYKEY&));

}  // namespace korvanex

#endif  // COUNTER_COUNTING_H_
