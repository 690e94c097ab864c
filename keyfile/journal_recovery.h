// Undoing, from the journal it left, a run that stopped between two commits.
#ifndef KEYFILE_JOURNAL_RECOVERY_H_
#define KEYFILE_JOURNAL_RECOVERY_H_

#include <string>
#include <vector>

#include "keyfile/recovery.h"

namespace keyfile {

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
