#include "keyfile/dataset.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "keyfile/check.h"
#include "keyfile/data_file_internal.h"
#include "keyfile/file_cache.h"
#include "keyfile/index_file_internal.h"
#include "keyfile/journal.h"
#include "platform/env.h"
#include "platform/error_codes.h"

namespace keyfile {

std::int32_t KFRECNUM = 0;

namespace {

// A data reference the index hands out must name a record of the data file
// before any record is read, rewritten or freed through it.
void CheckDataRef(DATASET& DATSET) {
  if (KFRECNUM < 1 || KFRECNUM >= DATSET.DATA.NUMREC) {
    KFDAMAGED(DATSET.DATA, KFRECNUM);
  }
}

// Keeps a journal begun for these names by KFBEGIN, else starts one.
void UseJournal(DATASET& DATSET, const FILENAME& DATFNAME, const FILENAME& INDEXFNAME) {
  std::shared_ptr<Journal> j = std::move(DATSET.JOURNAL);
  ResetDataset(DATSET);
  if (!j || j->name() != JournalName(std::string(DATFNAME.view()))) {
    j = std::make_shared<Journal>(std::string(DATFNAME.view()), std::string(INDEXFNAME.view()));
  }
  DATSET.JOURNAL = std::move(j);
}

// The data file's cache: smaller than an index file's, since a record is reached
// through index pages, and those are where a miss costs most.
CacheShape DataShape() {
  CacheShape shape;
  shape.capacity = std::max<std::size_t>(1, DefaultFileCacheCapacity() / 4 * 3);
  return shape;
}

// An index file's cache holds a page a block, unpacked as the page stack
// uses it.
CacheShape IndexShape(const INDEXFILE& IDXF) {
  CacheShape shape;
  shape.unit = IDXF.DATAF.F.recsize;
  shape.decoded_size = sizeof(KFPAGE);
  shape.encode = [keyl = IDXF.KEYL](const void* page, std::uint8_t* bytes) {
    KFPACK(*static_cast<const KFPAGE*>(page), keyl, bytes);
  };
  return shape;
}

// A dataset's open index: its file journaled, through the file's cache.
void CacheIndex(INDEXFILE& IDXF, Journal& j) {
  IDXF.DATAF.F.handle = j.Wrap(std::move(IDXF.DATAF.F.handle), IndexShape(IDXF));
}

// The open dataset's files read through the cache, and journaled when it
// may write.
void CacheOpened(DATASET& DATSET) {
  if (DATSET.JOURNAL) {
    DATSET.DATA.F.handle = DATSET.JOURNAL->Wrap(std::move(DATSET.DATA.F.handle), DataShape());
  } else {
    DATSET.DATA.F.handle =
        CacheFile(std::move(DATSET.DATA.F.handle), DefaultFileCacheCapacity(), DataShape());
  }
  if (!OK) {
    return;
  }
  if (DATSET.JOURNAL) {
    CacheIndex(DATSET.INDEX, *DATSET.JOURNAL);
  } else {
    DATSET.INDEX.DATAF.F.handle = CacheFile(std::move(DATSET.INDEX.DATAF.F.handle),
                                            DefaultFileCacheCapacity(), IndexShape(DATSET.INDEX));
  }
}

// Record numbers in a fault report are 32-bit; a larger one cannot occur in
// a file the engine can address, but the checker counts in 64 bits.
std::int32_t FaultRecord(std::int64_t r) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(r, 0, std::numeric_limits<std::int32_t>::max()));
}

// The key a record of the dataset carries, cut to the index's key length;
// false when it carries none.
bool KeyOfRecord(const DATASET& DATSET, const void* rec, std::string_view* key) {
  if (!DATSET.KEYOF(static_cast<const std::uint8_t*>(rec), key)) {
    return false;
  }
  if (key->size() > DATSET.INDEX.KEYL) {
    *key = key->substr(0, DATSET.INDEX.KEYL);
  }
  return true;
}

// A record reached through KEY must be the one filed under it.
void CheckRecordKey(DATASET& DATSET, const void* rec, const KFANYKEY& KEY) {
  std::string_view key;
  if (DATSET.KEYOF != nullptr && (!KeyOfRecord(DATSET, rec, &key) || key != KEY.view())) {
    KFDAMAGED(DATSET.DATA, KFRECNUM);
  }
}

// The record stored at KFRECNUM, about to be rewritten or freed through KEY.
void CheckStoredKey(DATASET& DATSET, const KFANYKEY& KEY) {
  if (DATSET.KEYOF == nullptr) {
    return;
  }
  std::uint8_t stored[MaxDataRecSize];
  GetRec(DATSET.DATA, KFRECNUM, stored);
  CheckRecordKey(DATSET, stored, KEY);
}

// A record written under KEY must carry it, or the next open would refuse
// the files. A fault of the program, reported as the damage it would make.
void CheckNewRecordKey(DATASET& DATSET, const void* rec, const KFANYKEY& KEY) {
  std::string_view key;
  if (DATSET.KEYOF != nullptr &&
      (!KeyOfRecord(DATSET, rec, &key) || key != KEY.view().substr(0, DATSET.INDEX.KEYL))) {
    KFDAMAGED(DATSET.DATA, KFRECNUM);
  }
}

// The open check: both files read once from disk, as the checker reads them.
void CheckOpened(DATASET& DATSET, std::uint16_t RECORDLEN, std::uint8_t KEYLEN) {
  CheckOptions options;
  options.keyl = KEYLEN;
  options.reclen = RECORDLEN;
  options.key_of = DATSET.KEYOF;
  const CheckResult r = CheckDataset(DATSET.DATA.F.name, DATSET.INDEX.DATAF.F.name, options);
  if (!r.sound()) {
    KFDAMAGED(r.fault_in_data ? DATSET.DATA : DATSET.INDEX.DATAF, FaultRecord(r.fault_record));
  }
}

// Closes a dataset opened read-only: its pages dropped, nothing written.
void CloseReadOnly(DATASET& DATSET) {
  STOREINDEXHEADER(DATSET.INDEX);
  for (DATAFILE* f : {&DATSET.INDEX.DATAF, &DATSET.DATA}) {
    if (f->F.handle) {
      KFSTATUS = static_cast<std::uint16_t>(f->F.handle->Close());
      f->F.handle.reset();
      KFIOCHECK(*f, 0);
    }
  }
}

void JournalCheck(DATASET& DATSET, int rc) {
  if (rc == 0) {
    return;
  }
  KFSTATUS = static_cast<std::uint16_t>(rc);
  KFIOCHECK(DATSET.DATA, 0);
}

}  // namespace

RecoverResult KFRecover(const FILENAME& DATFNAME, const FILENAME& INDEXFNAME,
                        const std::vector<std::string>& rename_targets,
                        const std::vector<std::string>& companions) {
  return Journal::Recover(std::string(DATFNAME.view()), std::string(INDEXFNAME.view()),
                          rename_targets, companions);
}

void KFPUTFILE(DATASET& DATSET, const std::string& name, std::string_view bytes) {
  KFDEBUGIN("KFPUTFILE");
  if (!DATSET.JOURNAL) {
    JournalCheck(DATSET, platform::kFileNotOpen);  // not open for writing
  }
  Journal& j = *DATSET.JOURNAL;
  JournalCheck(DATSET, j.Cover(name));
  platform::Env* env = platform::GetEnv();
  std::unique_ptr<platform::File> f;
  if (env->Exists(name)) {
    JournalCheck(DATSET, env->Open(name, platform::OpenMode::kReadWrite, &f));
    std::uint64_t size = 0;
    JournalCheck(DATSET, f->Size(&size));
    std::string held;
    if (size == bytes.size()) {
      held.resize(bytes.size());
      std::size_t got = 0;
      JournalCheck(DATSET, f->ReadAt(0, held.data(), held.size(), &got));
      held.resize(got);
    }
    if (size == bytes.size() && held == bytes) {
      f->Close();
      KFDEBUGOUT();
      return;
    }
    f = j.Wrap(std::move(f));
    if (size > bytes.size()) {
      JournalCheck(DATSET, f->Truncate(bytes.size()));
    }
  } else {
    JournalCheck(DATSET, j.NoteFile(name));
    JournalCheck(DATSET, env->Open(name, platform::OpenMode::kCreate, &f));
    f = j.Wrap(std::move(f));
  }
  JournalCheck(DATSET, f->WriteAt(0, bytes.data(), bytes.size()));
  JournalCheck(DATSET, f->Close());  // the real close comes with the commit
  OK = true;
  KFDEBUGOUT();
}

int KFBEGIN(DATASET& DATSET, const FILENAME& DATFNAME, const FILENAME& INDEXFNAME,
            const std::string& from, const std::string& to) {
  DATSET.JOURNAL = std::make_shared<Journal>(
      std::string(DATFNAME.view()), std::string(INDEXFNAME.view()), std::vector<std::string>{to});
  return DATSET.JOURNAL->Rename(from, to);
}

RecoverResult KFABANDON(DATASET& DATSET, const FILENAME& DATFNAME, const FILENAME& INDEXFNAME,
                        const std::string& to) {
  DATSET.JOURNAL.reset();
  return KFRecover(DATFNAME, INDEXFNAME, {to});
}

bool KFInTransaction(const DATASET& DATSET) {
  return DATSET.JOURNAL != nullptr;
}

std::int32_t KFReusedRecord(const DATASET& DATSET) {
  return DATSET.DATA.FIRSTFREE;
}

bool KFDataFileOpen(const DATASET& DATSET) {
  return DATSET.DATA.F.handle != nullptr;
}

RecoverResult KFROLLBACK(DATASET& DATSET) {
  std::shared_ptr<Journal> j = std::move(DATSET.JOURNAL);
  DATSET.JOURNAL.reset();
  if (!j) {
    return {RecoverResult::kNone, 0};
  }
  return j->Rollback();
}

void KFCreate(DATASET& DATSET, const FILENAME& DATFNAME, std::uint16_t RECORDLEN,
              const FILENAME& INDEXFNAME, std::uint8_t KEYLEN) {
  KFDEBUGIN("KFCreate");
  UseJournal(DATSET, DATFNAME, INDEXFNAME);
  Journal& j = *DATSET.JOURNAL;
  // A journal that cannot be written beside the data file means the data
  // file cannot be created there either: the same non-fatal result.
  if (const int rc = j.NoteFile(std::string(DATFNAME.view())); rc != 0) {
    OK = false;
    KFSTATUS = static_cast<std::uint16_t>(rc);
  } else {
    MakeFile(DATSET.DATA, DATFNAME, RECORDLEN);
    if (!OK && KFSTATUS == 0) {
      // MakeFile records no code for a failed create; the reason is looked
      // up here so that it can be named (a folder under the name, say).
      std::unique_ptr<platform::File> probe;
      const int rc =
          platform::GetEnv()->Open(std::string(DATFNAME.view()), platform::OpenMode::kRead, &probe);
      KFSTATUS = static_cast<std::uint16_t>(
          rc != 0 && rc != platform::kFileNotFound ? rc : platform::kAccessDenied);
    }
  }
  if (OK) {
    DATSET.DATA.F.handle = j.Wrap(std::move(DATSET.DATA.F.handle), DataShape());
    JournalCheck(DATSET, j.NoteFile(std::string(INDEXFNAME.view())));
    MakeIndex(DATSET.INDEX, INDEXFNAME, KEYLEN, NODUPLICATES);
    CacheIndex(DATSET.INDEX, j);
  }
  KFDEBUGOUT();
}

void KFOpen(DATASET& DATSET, const FILENAME& DATFNAME, std::uint16_t RECORDLEN,
            const FILENAME& INDEXFNAME, std::uint8_t KEYLEN, const KFOPENOPTIONS& OPTIONS) {
  KFDEBUGIN("KFOpen");
  if (OPTIONS.READONLY) {
    // Nothing is written, so there is nothing to journal.
    ResetDataset(DATSET);
  } else {
    UseJournal(DATSET, DATFNAME, INDEXFNAME);
  }
  DATSET.KEYOF = OPTIONS.KEYOF;
  DATSET.READONLY = OPTIONS.READONLY;
  const platform::OpenMode mode =
      OPTIONS.READONLY ? platform::OpenMode::kRead : platform::OpenMode::kReadWrite;
  OpenFile(DATSET.DATA, DATFNAME, RECORDLEN, mode);
  if (OK) {
    OpenIndex(DATSET.INDEX, INDEXFNAME, KEYLEN, NODUPLICATES, mode);
    if (OK) {
      CheckOpened(DATSET, RECORDLEN, KEYLEN);
    }
    CacheOpened(DATSET);
  }
  KFDEBUGOUT();
}

bool KFIsDataFile(const FILENAME& DATFNAME, std::uint16_t RECORDLEN) {
  CheckOptions options;
  options.reclen = RECORDLEN;
  return CheckDataFile(DATFNAME.str(), options).sound();
}

std::int32_t KFRebuild(DATASET& DATSET, const FILENAME& DATFNAME, std::uint16_t RECORDLEN,
                       const FILENAME& INDEXFNAME, std::uint8_t KEYLEN, KFKEYOF KEYOF) {
  KFDEBUGIN("KFRebuild");
  UseJournal(DATSET, DATFNAME, INDEXFNAME);
  DATSET.KEYOF = KEYOF;
  Journal& j = *DATSET.JOURNAL;
  OpenFile(DATSET.DATA, DATFNAME, RECORDLEN);
  if (!OK) {
    KFDEBUGOUT();
    return 0;
  }
  CheckOptions options;
  options.reclen = RECORDLEN;
  if (const CheckResult r = CheckDataFile(DATFNAME.str(), options); !r.sound()) {
    KFDAMAGED(DATSET.DATA, FaultRecord(r.fault_record));
  }
  DATAFILE& data = DATSET.DATA;
  // The records in use are those not on the free list, which the check above
  // found sound.
  std::vector<bool> freed(static_cast<std::size_t>(data.NUMREC), false);
  for (std::int32_t r = data.FIRSTFREE; r != -1;) {
    if (r < 1 || r >= data.NUMREC || freed[static_cast<std::size_t>(r)]) {
      KFDAMAGED(data, r < 1 || r >= data.NUMREC ? 0 : r);  // changed under us
    }
    freed[static_cast<std::size_t>(r)] = true;
    GetRec(data, r, KFRECBUF);
    r = GetI32(KFRECBUF);
  }
  struct Entry {
    std::string key;
    std::int32_t rec;
  };
  std::vector<Entry> entries;
  std::uint8_t record[MaxDataRecSize];
  for (std::int32_t r = 1; r < data.NUMREC; ++r) {
    if (freed[static_cast<std::size_t>(r)]) {
      continue;
    }
    GetRec(data, r, record);
    std::string_view key;
    if (!KEYOF(record, &key) || key.size() > KEYLEN) {
      KFDAMAGED(data, r);
    }
    entries.push_back({std::string(key), r});
  }
  // Two records under one key: which of them the index should keep cannot
  // be told, so neither is chosen.
  std::vector<const Entry*> by_key;
  by_key.reserve(entries.size());
  for (const Entry& e : entries) {
    by_key.push_back(&e);
  }
  std::sort(by_key.begin(), by_key.end(), [](const Entry* a, const Entry* b) {
    const int c = platform::ComparePString(a->key, b->key);
    return c != 0 ? c < 0 : a->rec < b->rec;
  });
  for (std::size_t i = 1; i < by_key.size(); ++i) {
    if (by_key[i - 1]->key == by_key[i]->key) {
      KFDAMAGED(data, by_key[i]->rec);
    }
  }

  data.F.handle = j.Wrap(std::move(data.F.handle), DataShape());
  JournalCheck(DATSET, j.NoteFile(std::string(INDEXFNAME.view())));
  MakeIndex(DATSET.INDEX, INDEXFNAME, KEYLEN, NODUPLICATES);
  CacheIndex(DATSET.INDEX, j);
  // In the order the records were added, as the counter filed them.
  for (const Entry& e : entries) {
    KFANYKEY key(e.key);
    std::int32_t rec = e.rec;
    AddKey(DATSET.INDEX, rec, key);
  }
  KFFlush(DATSET);
  OK = true;
  KFDEBUGOUT();
  return static_cast<std::int32_t>(entries.size());
}

void KFClose(DATASET& DATSET) {
  KFDEBUGIN("KFClose");
  if (DATSET.READONLY) {
    CloseReadOnly(DATSET);
    KFDEBUGOUT();
    return;
  }
  CloseIndex(DATSET.INDEX);
  CloseFile(DATSET.DATA);
  // The commit point of the run: before it, the next start undoes the run.
  if (DATSET.JOURNAL) {
    JournalCheck(DATSET, DATSET.JOURNAL->Commit());
    DATSET.JOURNAL.reset();
  }
  KFDEBUGOUT();
}

void KFFlush(DATASET& DATSET) {
  KFDEBUGIN("KFFlush");
  if (DATSET.READONLY) {
    KFDEBUGOUT();  // nothing was changed
    return;
  }
  FlushFile(DATSET.DATA);
  FlushIndex(DATSET.INDEX);
  if (DATSET.JOURNAL) {
    JournalCheck(DATSET, DATSET.JOURNAL->Commit());
  }
  KFDEBUGOUT();
}

void KFRead(DATASET& DATSET, void* CURREC, KFANYKEY& KEY, bool FINDEXACT) {
  KFDEBUGIN("KFRead");
  if (FINDEXACT) {
    FindKey(DATSET.INDEX, KFRECNUM, KEY);
  } else {
    const KFANYKEY saved = KEY;
    SearchKey(DATSET.INDEX, KFRECNUM, KEY);
    if (OK) {
      // A substring test: the key searched for may stand anywhere in the
      // key found.
      OK = KEY.view().find(saved.view()) != std::string_view::npos;
    }
  }
  if (OK) {
    CheckDataRef(DATSET);
    GetRec(DATSET.DATA, KFRECNUM, CURREC);
    CheckRecordKey(DATSET, CURREC, KEY);
  }
  KFDEBUGOUT();
}

void ResetDataset(DATASET& DATSET) {
  // In declaration order: the journal goes after the files it wraps.
  DATSET.DATA = DATAFILE{};
  ResetIndex(DATSET.INDEX);
  DATSET.JOURNAL.reset();
  DATSET.KEYOF = nullptr;
  DATSET.READONLY = false;
}

void KFRESET(DATASET& DATSET) {
  CLEARKEY(DATSET.INDEX);
}

void KFNext(DATASET& DATSET, void* CURREC, KFANYKEY& KEY) {
  KFDEBUGIN("KFNext");
  NextKey(DATSET.INDEX, KFRECNUM, KEY);
  if (OK) {
    CheckDataRef(DATSET);
    GetRec(DATSET.DATA, KFRECNUM, CURREC);
    CheckRecordKey(DATSET, CURREC, KEY);
    // A walk reads records in key order, scattered over the data file: the
    // one a few steps on is fetched into the cache while this one is used.
    constexpr int kAhead = 6;
    if (const std::int32_t next = DataRefAhead(DATSET.INDEX, kAhead);
        next > 0 && next < DATSET.DATA.NUMREC && DATSET.DATA.F.handle) {
      DATSET.DATA.F.handle->WillRead(static_cast<std::uint64_t>(next) * DATSET.DATA.F.recsize,
                                     DATSET.DATA.F.recsize);
    }
  }
  KFDEBUGOUT();
}

void KFInsert(DATASET& DATSET, const void* CURREC, KFANYKEY& KEY) {
  KFDEBUGIN("KFInsert");
  KFANYKEY temp = KEY;
  FindKey(DATSET.INDEX, KFRECNUM, temp);
  OK = !OK;
  if (!OK) {
    KFDEBUGOUT();
    return;
  }
  CheckNewRecordKey(DATSET, CURREC, KEY);
  AddRec(DATSET.DATA, KFRECNUM, CURREC);
  AddKey(DATSET.INDEX, KFRECNUM, KEY);
  KFDEBUGOUT();
}

void KFUpdate(DATASET& DATSET, const void* CURREC, KFANYKEY& KEY) {
  KFDEBUGIN("KFUpdate");
  FindKey(DATSET.INDEX, KFRECNUM, KEY);
  if (OK) {
    CheckDataRef(DATSET);
    CheckStoredKey(DATSET, KEY);
    CheckNewRecordKey(DATSET, CURREC, KEY);
    PutRec(DATSET.DATA, KFRECNUM, CURREC);
  }
  KFDEBUGOUT();
}

void KFWrite(DATASET& DATSET, const void* CURREC, KFANYKEY& KEY) {
  KFDEBUGIN("KFWrite");
  KFInsert(DATSET, CURREC, KEY);
  if (!OK) {
    KFUpdate(DATSET, CURREC, KEY);
  }
  KFDEBUGOUT();
}

void KFDelete(DATASET& DATSET, KFANYKEY& KEY) {
  KFDEBUGIN("KFDelete");
  KFANYKEY temp = KEY;
  FindKey(DATSET.INDEX, KFRECNUM, temp);
  if (OK) {
    CheckDataRef(DATSET);
    CheckStoredKey(DATSET, temp);
    DeleteRec(DATSET.DATA, KFRECNUM);
    DeleteKey(DATSET.INDEX, KFRECNUM, KEY);
  }
  KFDEBUGOUT();
}

}  // namespace keyfile
