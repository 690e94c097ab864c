// Undoing, from the journal it left, a run that stopped between two commits.
#ifndef KEYFILE_JOURNAL_RECOVERY_H_
#define KEYFILE_JOURNAL_RECOVERY_H_

#include <string>
#include <vector>

namespace keyfile {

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

// Undoes an interrupted run of the dataset (data_name, index_name), whose
// files may also have been renamed to one of rename_targets, and of the
// companion files its runs change with it. Every entry must name these
// files; a journal that names others is not obeyed. The rolled-back files
// are worked out in memory first, and written only when they are what the
// run began with.
RecoverResult RecoverJournal(const std::string& data_name, const std::string& index_name,
                             const std::vector<std::string>& rename_targets,
                             const std::vector<std::string>& companions);

}  // namespace keyfile

#endif  // KEYFILE_JOURNAL_RECOVERY_H_
