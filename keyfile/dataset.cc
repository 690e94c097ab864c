#include "keyfile/dataset.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "keyfile/btree_internal.h"
#include "keyfile/check.h"
#include "keyfile/data_file_internal.h"
#include "keyfile/file_cache.h"
#include "keyfile/index_file_internal.h"
#include "keyfile/journal.h"
#include "platform/env.h"
#include "platform/error_codes.h"

namespace keyfile {

namespace {

// A data reference the index hands out must name a record of the data file
// before any record is read, rewritten or freed through it.
void CheckDataRef(DATASET& dataset) {
  Engine& engine = *dataset.engine;
  if (engine.KFRECNUM < 1 || engine.KFRECNUM >= dataset.DATA.NUMREC) {
    FatalDamage(dataset.DATA, engine.KFRECNUM);
  }
}

// Keeps a journal begun for these names by BeginTransaction, else starts one.
void UseJournal(DATASET& dataset, const FILENAME& data_name, const FILENAME& index_name) {
  std::shared_ptr<Journal> j = std::move(dataset.journal);
  ResetDataset(dataset);
  if (!j || j->name() != JournalName(std::string(data_name.view()))) {
    j = std::make_shared<Journal>(std::string(data_name.view()), std::string(index_name.view()));
  }
  dataset.journal = std::move(j);
}

// The data file's cache: as large as an index file's. A record read again
// after its block gave way costs a read of the file; smaller, the many-name
// runs read much more than they save in memory.
CacheShape DataShape() {
  CacheShape shape;
  shape.capacity = DefaultFileCacheCapacity();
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
  Engine& engine = *DATSET.engine;
  if (DATSET.journal) {
    DATSET.DATA.F.handle = DATSET.journal->Wrap(std::move(DATSET.DATA.F.handle), DataShape());
  } else {
    DATSET.DATA.F.handle =
        CacheFile(std::move(DATSET.DATA.F.handle), DefaultFileCacheCapacity(), DataShape());
  }
  if (!engine.OK) {
    return;
  }
  if (DATSET.journal) {
    CacheIndex(DATSET.INDEX, *DATSET.journal);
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
bool KeyOfRecord(const DATASET& dataset, const void* rec, std::string_view* key) {
  if (!dataset.key_of(static_cast<const std::uint8_t*>(rec), key)) {
    return false;
  }
  if (key->size() > dataset.INDEX.KEYL) {
    *key = key->substr(0, dataset.INDEX.KEYL);
  }
  return true;
}

// A record reached through key must be the one filed under it.
void CheckRecordKey(DATASET& dataset, const void* rec, const AnyKey& key) {
  Engine& engine = *dataset.engine;
  std::string_view found;
  if (dataset.key_of != nullptr && (!KeyOfRecord(dataset, rec, &found) || found != key.view())) {
    FatalDamage(dataset.DATA, engine.KFRECNUM);
  }
}

// The record stored at KFRECNUM, about to be rewritten or freed through key.
void CheckStoredKey(DATASET& dataset, const AnyKey& key) {
  Engine& engine = *dataset.engine;
  if (dataset.key_of == nullptr) {
    return;
  }
  std::uint8_t stored[MaxDataRecSize];
  GetRec(dataset.DATA, engine.KFRECNUM, stored);
  CheckRecordKey(dataset, stored, key);
}

// A record written under key must carry it, or the next open would refuse
// the files. A fault of the program, reported as the damage it would make.
void CheckNewRecordKey(DATASET& dataset, const void* rec, const AnyKey& key) {
  Engine& engine = *dataset.engine;
  std::string_view found;
  if (dataset.key_of != nullptr &&
      (!KeyOfRecord(dataset, rec, &found) || found != key.view().substr(0, dataset.INDEX.KEYL))) {
    FatalDamage(dataset.DATA, engine.KFRECNUM);
  }
}

// The open check: both files read once from disk, as the checker reads them.
void CheckOpened(DATASET& dataset, std::uint16_t record_len, std::uint8_t key_len) {
  CheckOptions options;
  options.keyl = key_len;
  options.reclen = record_len;
  options.key_of = dataset.key_of;
  options.keep_buffers = false;  // the open checks once; the run needs the room
  const CheckResult r = CheckDataset(dataset.DATA.F.name, dataset.INDEX.DATAF.F.name, options);
  if (!r.sound()) {
    FatalDamage(r.fault_in_data ? dataset.DATA : dataset.INDEX.DATAF, FaultRecord(r.fault_record));
  }
}

// Closes a dataset opened read-only: its pages dropped, nothing written.
void CloseReadOnly(DATASET& dataset) {
  Engine& engine = *dataset.engine;
  STOREINDEXHEADER(dataset.INDEX);
  for (DATAFILE* f : {&dataset.INDEX.DATAF, &dataset.DATA}) {
    if (f->F.handle) {
      engine.KFSTATUS = static_cast<std::uint16_t>(f->F.handle->Close());
      f->F.handle.reset();
      KFIOCHECK(*f, 0);
    }
  }
}

void JournalCheck(DATASET& dataset, int rc) {
  Engine& engine = *dataset.engine;
  if (rc == 0) {
    return;
  }
  engine.KFSTATUS = static_cast<std::uint16_t>(rc);
  KFIOCHECK(dataset.DATA, 0);
}

}  // namespace

DATASET::DATASET(Engine& engine) : engine(&engine) {
  DATA.engine = &engine;
  INDEX.DATAF.engine = &engine;
}

RecoverResult RecoverDataset(const FILENAME& data_name, const FILENAME& index_name,
                             const std::vector<std::string>& rename_targets,
                             const std::vector<std::string>& companions) {
  return Journal::Recover(std::string(data_name.view()), std::string(index_name.view()),
                          rename_targets, companions);
}

void PutCompanionFile(DATASET& dataset, const std::string& name, std::string_view bytes) {
  Engine& engine = *dataset.engine;
  KFDEBUGIN(engine, "KFPUTFILE");  // the name a fatal report shows for it
  if (!dataset.journal) {
    JournalCheck(dataset, platform::kFileNotOpen);  // not open for writing
  }
  Journal& j = *dataset.journal;
  JournalCheck(dataset, j.Cover(name));
  platform::Env* env = platform::GetEnv();
  std::unique_ptr<platform::File> f;
  if (env->Exists(name)) {
    JournalCheck(dataset, env->Open(name, platform::OpenMode::kReadWrite, &f));
    std::uint64_t size = 0;
    JournalCheck(dataset, f->Size(&size));
    std::string held;
    if (size == bytes.size()) {
      held.resize(bytes.size());
      std::size_t got = 0;
      JournalCheck(dataset, f->ReadAt(0, held.data(), held.size(), &got));
      held.resize(got);
    }
    if (size == bytes.size() && held == bytes) {
      f->Close();
      KFDEBUGOUT(engine);
      return;
    }
    f = j.Wrap(std::move(f));
    if (size > bytes.size()) {
      JournalCheck(dataset, f->Truncate(bytes.size()));
    }
  } else {
    JournalCheck(dataset, j.NoteFile(name));
    JournalCheck(dataset, env->Open(name, platform::OpenMode::kCreate, &f));
    f = j.Wrap(std::move(f));
  }
  JournalCheck(dataset, f->WriteAt(0, bytes.data(), bytes.size()));
  JournalCheck(dataset, f->Close());  // the real close comes with the commit
  engine.OK = true;
  KFDEBUGOUT(engine);
}

int BeginTransaction(DATASET& dataset, const FILENAME& data_name, const FILENAME& index_name,
                     const std::string& from, const std::string& to) {
  dataset.journal = std::make_shared<Journal>(
      std::string(data_name.view()), std::string(index_name.view()), std::vector<std::string>{to});
  return dataset.journal->Rename(from, to);
}

RecoverResult AbandonTransaction(DATASET& dataset, const FILENAME& data_name,
                                 const FILENAME& index_name, const std::string& to) {
  dataset.journal.reset();
  return RecoverDataset(data_name, index_name, {to});
}

bool InTransaction(const DATASET& dataset) {
  return dataset.journal != nullptr;
}

std::int32_t ReusedRecord(const DATASET& dataset) {
  return dataset.DATA.FIRSTFREE;
}

bool DataFileOpen(const DATASET& dataset) {
  return dataset.DATA.F.handle != nullptr;
}

RecoverResult Rollback(DATASET& dataset) {
  std::shared_ptr<Journal> j = std::move(dataset.journal);
  dataset.journal.reset();
  if (!j) {
    return {RecoverResult::kNone, 0};
  }
  return j->Rollback();
}

void KFCreate(DATASET& DATSET, const FILENAME& DATFNAME, std::uint16_t RECORDLEN,
              const FILENAME& INDEXFNAME, std::uint8_t KEYLEN) {
  Engine& engine = *DATSET.engine;
  KFDEBUGIN(engine, "KFCreate");
  UseJournal(DATSET, DATFNAME, INDEXFNAME);
  Journal& j = *DATSET.journal;
  // A journal that cannot be written beside the data file means the data
  // file cannot be created there either: the same non-fatal result.
  if (const int rc = j.NoteFile(std::string(DATFNAME.view())); rc != 0) {
    engine.OK = false;
    engine.KFSTATUS = static_cast<std::uint16_t>(rc);
  } else {
    MakeFile(DATSET.DATA, DATFNAME, RECORDLEN);
    if (!engine.OK && engine.KFSTATUS == 0) {
      // MakeFile records no code for a failed create; the reason is looked
      // up here so that it can be named (a folder under the name, say).
      std::unique_ptr<platform::File> probe;
      const int rc =
          platform::GetEnv()->Open(std::string(DATFNAME.view()), platform::OpenMode::kRead, &probe);
      engine.KFSTATUS = static_cast<std::uint16_t>(
          rc != 0 && rc != platform::kFileNotFound ? rc : platform::kAccessDenied);
    }
  }
  if (engine.OK) {
    DATSET.DATA.F.handle = j.Wrap(std::move(DATSET.DATA.F.handle), DataShape());
    JournalCheck(DATSET, j.NoteFile(std::string(INDEXFNAME.view())));
    MakeIndex(DATSET.INDEX, INDEXFNAME, KEYLEN, NODUPLICATES);
    CacheIndex(DATSET.INDEX, j);
  }
  KFDEBUGOUT(engine);
}

void KFOpen(DATASET& DATSET, const FILENAME& DATFNAME, std::uint16_t RECORDLEN,
            const FILENAME& INDEXFNAME, std::uint8_t KEYLEN, const OpenOptions& options) {
  Engine& engine = *DATSET.engine;
  KFDEBUGIN(engine, "KFOpen");
  if (options.read_only) {
    // Nothing is written, so there is nothing to journal.
    ResetDataset(DATSET);
  } else {
    UseJournal(DATSET, DATFNAME, INDEXFNAME);
  }
  DATSET.key_of = options.key_of;
  DATSET.read_only = options.read_only;
  const platform::OpenMode mode =
      options.read_only ? platform::OpenMode::kRead : platform::OpenMode::kReadWrite;
  OpenFile(DATSET.DATA, DATFNAME, RECORDLEN, mode);
  if (engine.OK) {
    OpenIndex(DATSET.INDEX, INDEXFNAME, KEYLEN, NODUPLICATES, mode);
    if (engine.OK) {
      CheckOpened(DATSET, RECORDLEN, KEYLEN);
    }
    CacheOpened(DATSET);
  }
  KFDEBUGOUT(engine);
}

bool IsDataFile(const FILENAME& data_name, std::uint16_t record_len) {
  CheckOptions options;
  options.reclen = record_len;
  return CheckDataFile(data_name.str(), options).sound();
}

std::int32_t RebuildIndex(DATASET& dataset, const FILENAME& data_name, std::uint16_t record_len,
                          const FILENAME& index_name, std::uint8_t key_len, KeyOf key_of) {
  Engine& engine = *dataset.engine;
  KFDEBUGIN(engine, "KFRebuild");  // the name a fatal report shows for it
  UseJournal(dataset, data_name, index_name);
  dataset.key_of = key_of;
  Journal& j = *dataset.journal;
  OpenFile(dataset.DATA, data_name, record_len);
  if (!engine.OK) {
    KFDEBUGOUT(engine);
    return 0;
  }
  CheckOptions options;
  options.reclen = record_len;
  if (const CheckResult r = CheckDataFile(data_name.str(), options); !r.sound()) {
    FatalDamage(dataset.DATA, FaultRecord(r.fault_record));
  }
  DATAFILE& data = dataset.DATA;
  // The records in use are those not on the free list, which the check above
  // found sound.
  std::vector<bool> freed(static_cast<std::size_t>(data.NUMREC), false);
  for (std::int32_t r = data.FIRSTFREE; r != -1;) {
    if (r < 1 || r >= data.NUMREC || freed[static_cast<std::size_t>(r)]) {
      FatalDamage(data, r < 1 || r >= data.NUMREC ? 0 : r);  // changed under us
    }
    freed[static_cast<std::size_t>(r)] = true;
    std::uint8_t* const buf = engine.KFRECBUF.get();
    GetRec(data, r, buf);
    r = GetI32(buf);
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
    if (!key_of(record, &key) || key.size() > key_len) {
      FatalDamage(data, r);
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
      FatalDamage(data, by_key[i]->rec);
    }
  }

  data.F.handle = j.Wrap(std::move(data.F.handle), DataShape());
  JournalCheck(dataset, j.NoteFile(std::string(index_name.view())));
  MakeIndex(dataset.INDEX, index_name, key_len, NODUPLICATES);
  CacheIndex(dataset.INDEX, j);
  // In the order the records were added, as the counter filed them.
  for (const Entry& e : entries) {
    AnyKey key(e.key);
    std::int32_t rec = e.rec;
    AddKey(dataset.INDEX, rec, key);
  }
  KFFlush(dataset);
  engine.OK = true;
  KFDEBUGOUT(engine);
  return static_cast<std::int32_t>(entries.size());
}

void KFClose(DATASET& DATSET) {
  Engine& engine = *DATSET.engine;
  KFDEBUGIN(engine, "KFClose");
  if (DATSET.read_only) {
    CloseReadOnly(DATSET);
    KFDEBUGOUT(engine);
    return;
  }
  CloseIndex(DATSET.INDEX);
  CloseFile(DATSET.DATA);
  // The commit point of the run: before it, the next start undoes the run.
  if (DATSET.journal) {
    JournalCheck(DATSET, DATSET.journal->Commit());
    DATSET.journal.reset();
  }
  KFDEBUGOUT(engine);
}

void KFFlush(DATASET& DATSET) {
  Engine& engine = *DATSET.engine;
  KFDEBUGIN(engine, "KFFlush");
  if (DATSET.read_only) {
    KFDEBUGOUT(engine);  // nothing was changed
    return;
  }
  FlushFile(DATSET.DATA);
  FlushIndex(DATSET.INDEX);
  if (DATSET.journal) {
    JournalCheck(DATSET, DATSET.journal->Commit());
  }
  KFDEBUGOUT(engine);
}

void KFRead(DATASET& DATSET, void* CURREC, AnyKey& KEY, bool FINDEXACT) {
  Engine& engine = *DATSET.engine;
  KFDEBUGIN(engine, "KFRead");
  if (FINDEXACT) {
    FindKey(DATSET.INDEX, engine.KFRECNUM, KEY);
  } else {
    const AnyKey saved = KEY;
    SearchKey(DATSET.INDEX, engine.KFRECNUM, KEY);
    if (engine.OK) {
      // A substring test: the key searched for may stand anywhere in the
      // key found.
      engine.OK = KEY.view().find(saved.view()) != std::string_view::npos;
    }
  }
  if (engine.OK) {
    CheckDataRef(DATSET);
    GetRec(DATSET.DATA, engine.KFRECNUM, CURREC);
    CheckRecordKey(DATSET, CURREC, KEY);
  }
  KFDEBUGOUT(engine);
}

void ResetDataset(DATASET& dataset) {
  // In declaration order: the journal goes after the files it wraps. The
  // engine stays.
  dataset.DATA = DATAFILE{};
  dataset.DATA.engine = dataset.engine;
  ResetIndex(dataset.INDEX);
  dataset.journal.reset();
  dataset.key_of = nullptr;
  dataset.read_only = false;
}

void KFRESET(DATASET& DATSET) {
  CLEARKEY(DATSET.INDEX);
}

void KFNext(DATASET& DATSET, void* CURREC, AnyKey& KEY) {
  Engine& engine = *DATSET.engine;
  KFDEBUGIN(engine, "KFNext");
  NextKey(DATSET.INDEX, engine.KFRECNUM, KEY);
  if (engine.OK) {
    CheckDataRef(DATSET);
    GetRec(DATSET.DATA, engine.KFRECNUM, CURREC);
    CheckRecordKey(DATSET, CURREC, KEY);
    // A walk reads records in key order, scattered over the data file: the
    // one a few steps on is fetched into the cache while this one is used.
    // A file small enough to stay in the processor's caches needs no hint.
    constexpr int kAhead = 6;
    constexpr std::int64_t kHintedBytes = std::int64_t{1} << 20;
    if (const std::int32_t next =
            std::int64_t{DATSET.DATA.NUMREC} * DATSET.DATA.F.recsize > kHintedBytes
                ? DataRefAhead(DATSET.INDEX, kAhead)
                : 0;
        next > 0 && next < DATSET.DATA.NUMREC && DATSET.DATA.F.handle) {
      DATSET.DATA.F.handle->WillRead(static_cast<std::uint64_t>(next) * DATSET.DATA.F.recsize,
                                     DATSET.DATA.F.recsize);
    }
  }
  KFDEBUGOUT(engine);
}

void KFInsert(DATASET& DATSET, const void* CURREC, AnyKey& KEY) {
  Engine& engine = *DATSET.engine;
  KFDEBUGIN(engine, "KFInsert");
  AnyKey temp = KEY;
  KFXKEY(temp, DATSET.INDEX.KEYL);
  // Right after a search that missed this very key (a read that found
  // nothing), the index knows where it goes: no second search.
  const INDEXFILE::Miss& miss = DATSET.INDEX.last_miss;
  if (miss.depth == 0 || miss.key.view() != temp.view()) {
    FindKey(DATSET.INDEX, engine.KFRECNUM, temp);
    engine.OK = !engine.OK;
    if (!engine.OK) {
      KFDEBUGOUT(engine);
      return;
    }
  }
  engine.OK = true;
  CheckNewRecordKey(DATSET, CURREC, KEY);
  AddRec(DATSET.DATA, engine.KFRECNUM, CURREC);
  AddKey(DATSET.INDEX, engine.KFRECNUM, KEY);
  KFDEBUGOUT(engine);
}

void KFUpdate(DATASET& DATSET, const void* CURREC, AnyKey& KEY) {
  Engine& engine = *DATSET.engine;
  KFDEBUGIN(engine, "KFUpdate");
  FindKey(DATSET.INDEX, engine.KFRECNUM, KEY);
  if (engine.OK) {
    CheckDataRef(DATSET);
    CheckStoredKey(DATSET, KEY);
    CheckNewRecordKey(DATSET, CURREC, KEY);
    PutRec(DATSET.DATA, engine.KFRECNUM, CURREC);
  }
  KFDEBUGOUT(engine);
}

void UpdateRecordAt(DATASET& dataset, std::int32_t recnum, const void* rec, AnyKey& key) {
  Engine& engine = *dataset.engine;
  KFDEBUGIN(engine, "KFUpdate");  // what a fatal report names: the update it stands for
  KFXKEY(key, dataset.INDEX.KEYL);
  engine.KFRECNUM = recnum;
  engine.OK = true;
  CheckDataRef(dataset);
  CheckStoredKey(dataset, key);
  CheckNewRecordKey(dataset, rec, key);
  PutRec(dataset.DATA, recnum, rec);
  KFDEBUGOUT(engine);
}

void KFWrite(DATASET& DATSET, const void* CURREC, AnyKey& KEY) {
  Engine& engine = *DATSET.engine;
  KFDEBUGIN(engine, "KFWrite");
  KFInsert(DATSET, CURREC, KEY);
  if (!engine.OK) {
    KFUpdate(DATSET, CURREC, KEY);
  }
  KFDEBUGOUT(engine);
}

void KFDelete(DATASET& DATSET, AnyKey& KEY) {
  Engine& engine = *DATSET.engine;
  KFDEBUGIN(engine, "KFDelete");
  AnyKey temp = KEY;
  FindKey(DATSET.INDEX, engine.KFRECNUM, temp);
  if (engine.OK) {
    CheckDataRef(DATSET);
    CheckStoredKey(DATSET, temp);
    DeleteRec(DATSET.DATA, engine.KFRECNUM);
    DeleteKey(DATSET.INDEX, engine.KFRECNUM, KEY);
  }
  KFDEBUGOUT(engine);
}

}  // namespace keyfile
