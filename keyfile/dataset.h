// The dataset layer: one data file and its index handled together, with
// whole-record operations by key. Programs use nothing else of the engine.
#ifndef KEYFILE_DATASET_H_
#define KEYFILE_DATASET_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "keyfile/btree.h"
#include "keyfile/data_file.h"
#include "keyfile/index_file.h"
#include "keyfile/journal.h"
#include "keyfile/status.h"

namespace keyfile {

struct DATASET {
  DATAFILE DATA;
  INDEXFILE INDEX;
  // Makes the changes between two flushes or closes all or nothing.
  std::shared_ptr<Journal> JOURNAL;
};

// Undoes a run of the dataset on these files that stopped between two
// flushes or closes (its files may have been renamed to a rename target).
// To be called before anything looks at which of the files exist.
RecoverResult KFRecover(const FILENAME& DATFNAME, const FILENAME& INDEXFNAME,
                        const std::vector<std::string>& rename_targets = {});

// Begins DATSET's journal ahead of KFCreate, for a change made to its files
// outside the engine first (a rename to one of rename_targets).
Journal& KFBEGIN(DATASET& DATSET, const FILENAME& DATFNAME, const FILENAME& INDEXFNAME,
                 std::vector<std::string> rename_targets);

// Gives up DATSET's changes since its last flush or close, for a run that
// stops early: what is pending is dropped, what reached the files is undone
// through the journal. kNone when nothing had changed, kRolledBack when
// undone; any other result leaves the journal for the next start. The
// dataset is closed afterwards, whatever the result.
RecoverResult KFROLLBACK(DATASET& DATSET);

inline constexpr bool EXACTMATCH = true;
inline constexpr bool PARTIALMATCH = false;

// Record number of the last dataset operation.
extern std::int32_t KFRECNUM;

void KFCreate(DATASET& DATSET, const FILENAME& DATFNAME, std::uint16_t RECORDLEN,
              const FILENAME& INDEXFNAME, std::uint8_t KEYLEN);
void KFOpen(DATASET& DATSET, const FILENAME& DATFNAME, std::uint16_t RECORDLEN,
            const FILENAME& INDEXFNAME, std::uint8_t KEYLEN);
void KFClose(DATASET& DATSET);
void KFFlush(DATASET& DATSET);
void KFRead(DATASET& DATSET, void* CURREC, KFANYKEY& KEY, bool FINDEXACT);
void KFRESET(DATASET& DATSET);
void KFNext(DATASET& DATSET, void* CURREC, KFANYKEY& KEY);
void KFInsert(DATASET& DATSET, const void* CURREC, KFANYKEY& KEY);
void KFUpdate(DATASET& DATSET, const void* CURREC, KFANYKEY& KEY);
void KFWrite(DATASET& DATSET, const void* CURREC, KFANYKEY& KEY);
void KFDelete(DATASET& DATSET, KFANYKEY& KEY);

}  // namespace keyfile

#endif  // KEYFILE_DATASET_H_
