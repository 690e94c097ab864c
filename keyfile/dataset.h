// The dataset layer: one data file and its index handled together, with
// whole-record operations by key. Programs use nothing else of the engine.
#ifndef KEYFILE_DATASET_H_
#define KEYFILE_DATASET_H_

#include <cstdint>

#include "keyfile/btree.h"
#include "keyfile/data_file.h"
#include "keyfile/index_file.h"
#include "keyfile/status.h"

namespace keyfile {

struct DATASET {
  DATAFILE DATA;
  INDEXFILE INDEX;
};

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
