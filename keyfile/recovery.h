// What undoing an interrupted run reports, and where the journal it reads
// lives: all a program needs to know of the journal.
#ifndef KEYFILE_RECOVERY_H_
#define KEYFILE_RECOVERY_H_

#include <string>

namespace keyfile {

// The journal of the dataset whose data file is data_name: its extension
// replaced by ".JNL", or ".JNL" appended when it has none.
std::string JournalName(const std::string& data_name);

struct RecoverResult {
  enum Kind {
    kNone,         // no journal
    kRolledBack,   // an interrupted run was undone and the journal removed
    kDiscarded,    // the journal was never completely written; removed
    kRejected,     // the journal checks out but names files other than the
                   // dataset's, or is malformed: nothing done, left in place
    kFailed,       // an I/O step failed; error holds its code
    kMismatch,     // undone, the files would not be what the run began with
                   // (restored or replaced since): nothing done, left in place
    kBlocked,      // the journal's name is taken by a folder or other non-file
    kJournalKept,  // undone, but the journal cannot be removed; error holds why
  };
  Kind kind = kNone;
  int error = 0;
};

}  // namespace keyfile

#endif  // KEYFILE_RECOVERY_H_
