// The dataset layer: one data file and its index handled together, with
// whole-record operations by key. Programs use nothing else of the engine.
#ifndef KEYFILE_DATASET_H_
#define KEYFILE_DATASET_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The members of DATASET and the key type; the programs reach the members
// only through the routines below.
#include "keyfile/btree.h"
#include "keyfile/crc32.h"
#include "keyfile/data_file.h"
#include "keyfile/engine.h"
#include "keyfile/index_file.h"
#include "keyfile/recovery.h"
#include "keyfile/status.h"

namespace keyfile {

class Journal;

// The key a record is filed under, read from its bytes (which outlive the
// key); false when they hold no sound key. Given by the program, which alone
// knows its records.
using KeyOf = bool (*)(const std::uint8_t* record, std::string_view* key);

struct OpenOptions {
  // Where given, every record must carry the key it is filed under: all of
  // them at the open, and each record read, rewritten or deleted through a
  // key when it is reached.
  KeyOf key_of = nullptr;
  // Both files opened for reading only: the dataset is then only searched,
  // and closing it writes nothing.
  bool read_only = false;
};

struct DATASET {
  // A dataset in the default engine.
  DATASET() : DATASET(DefaultEngine()) {}
  // A dataset in engine, which outlives it. Datasets in separate engines may
  // be open and used at once.
  explicit DATASET(Engine& engine);
  // Stays where it was made, as its index does.
  DATASET(const DATASET&) = delete;
  DATASET& operator=(const DATASET&) = delete;
  DATASET(DATASET&&) = delete;
  DATASET& operator=(DATASET&&) = delete;

  DATAFILE DATA;
  INDEXFILE INDEX;
  // Makes the changes between two flushes or closes all or nothing.
  std::shared_ptr<Journal> journal;
  KeyOf key_of = nullptr;
  bool read_only = false;
  // Where the dataset's operations leave their status (OK, KFSTATUS) and
  // record number (KFRECNUM); the engine of both its files.
  Engine* const engine;
};

// Makes dataset a fresh, closed dataset in place, for a new in-process run:
// its index pages still in the page stack are dropped unwritten.
void ResetDataset(DATASET& dataset);

// Undoes a run of the dataset on these files that stopped between two
// flushes or closes (its files may have been renamed to a rename target),
// companion files written with PutCompanionFile included.
// To be called before anything looks at which of the files exist.
RecoverResult RecoverDataset(const FILENAME& data_name, const FILENAME& index_name,
                             const std::vector<std::string>& rename_targets = {},
                             const std::vector<std::string>& companions = {});

// Makes the companion file name hold exactly bytes (created when missing) in
// the same transaction as the open dataset's changes: the next flush or close
// commits both, an interrupted run undoes both. A file that holds bytes
// already is not written. I/O failures take the fatal path.
void PutCompanionFile(DATASET& dataset, const std::string& name, std::string_view bytes);

// Begins dataset's journal ahead of KFCreate and renames the file from to
// to through it, a change made to the dataset's files outside the engine
// first. Returns 0, or the rename's code with the journal as before.
int BeginTransaction(DATASET& dataset, const FILENAME& data_name, const FILENAME& index_name,
                     const std::string& from, const std::string& to);

// Gives up a dataset whose KFCreate failed after BeginTransaction: the journal is
// dropped unwritten, and what it saved on disk undone as at the next start
// (RecoverDataset with to as the rename target). The dataset is left closed.
RecoverResult AbandonTransaction(DATASET& dataset, const FILENAME& data_name,
                                 const FILENAME& index_name, const std::string& to);

// True from an open or create for writing (or BeginTransaction) until KFClose or
// Rollback: changes since the last flush may still be taken back.
bool InTransaction(const DATASET& dataset);

// The record the next insert takes, the head of the free list; -1 when the
// insert appends a record instead.
std::int32_t ReusedRecord(const DATASET& dataset);

// True when dataset's data file is open; after a failed KFOpen, the data
// file opened and the index was what failed.
bool DataFileOpen(const DATASET& dataset);

// Gives up dataset's changes since its last flush or close, for a run that
// stops early: what is pending is dropped, what reached the files is undone
// through the journal. kNone when nothing had changed, kRolledBack when
// undone; any other result leaves the journal for the next start. The
// dataset is closed afterwards, whatever the result.
RecoverResult Rollback(DATASET& dataset);

inline constexpr bool EXACTMATCH = true;
inline constexpr bool PARTIALMATCH = false;

void KFCreate(DATASET& DATSET, const FILENAME& DATFNAME, std::uint16_t RECORDLEN,
              const FILENAME& INDEXFNAME, std::uint8_t KEYLEN);
// Opens both files and checks, in one pass over them, that they belong
// together: the tree sound, every entry referring to a distinct record in
// use, every record in use referred to, whole records only, and (with
// options.key_of) each record filed under its own key. Files that fail end the run on
// the fatal path (INDEXDAMAGED or DATADAMAGED, naming file and record).
void KFOpen(DATASET& DATSET, const FILENAME& DATFNAME, std::uint16_t RECORDLEN,
            const FILENAME& INDEXFNAME, std::uint8_t KEYLEN, const OpenOptions& options = {});
// True when data_name is a data file of records of record_len as this engine
// leaves it: its header sound, its free list sound, whole records only.
// Reads the file and changes nothing.
bool IsDataFile(const FILENAME& data_name, std::uint16_t record_len);
// Opens the data file data_name and creates its index index_name anew from
// the records in use, each under the key key_of gives it; the dataset is then
// open as after KFOpen, the new index flushed. Returns the number of
// entries. A record without a sound key, two records under one key, or a
// data file that IsDataFile refuses ends the run on the fatal path before
// anything is written. OK false (nothing done) when the data file cannot be
// opened.
std::int32_t RebuildIndex(DATASET& dataset, const FILENAME& data_name, std::uint16_t record_len,
                          const FILENAME& index_name, std::uint8_t key_len, KeyOf key_of);
void KFClose(DATASET& DATSET);
void KFFlush(DATASET& DATSET);
void KFRead(DATASET& DATSET, void* CURREC, AnyKey& KEY, bool FINDEXACT);
void KFRESET(DATASET& DATSET);
void KFNext(DATASET& DATSET, void* CURREC, AnyKey& KEY);
void KFInsert(DATASET& DATSET, const void* CURREC, AnyKey& KEY);
void KFUpdate(DATASET& DATSET, const void* CURREC, AnyKey& KEY);
// KFUpdate of the record recnum that a read or insert through key returned
// (in KFRECNUM) since the last open, with no delete since: the record is
// rewritten without searching the index. With key_of given, the stored
// record must carry key, as KFUpdate checks.
void UpdateRecordAt(DATASET& dataset, std::int32_t recnum, const void* rec, AnyKey& key);
void KFWrite(DATASET& DATSET, const void* CURREC, AnyKey& KEY);
void KFDelete(DATASET& DATSET, AnyKey& KEY);

}  // namespace keyfile

#endif  // KEYFILE_DATASET_H_
