#include "keyfile/dataset.h"

#include "keyfile/data_file_internal.h"
#include "keyfile/file_cache.h"
#include "keyfile/page_copies.h"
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
  DATSET = DATASET{};
  if (!j || j->name() != JournalName(std::string(DATFNAME.view()))) {
    j = std::make_shared<Journal>(std::string(DATFNAME.view()), std::string(INDEXFNAME.view()));
  }
  DATSET.JOURNAL = std::move(j);
}

// A dataset's open index: its file journaled and cached, its pages copied.
void CacheIndex(INDEXFILE& IDXF, Journal& j) {
  IDXF.DATAF.F.handle = CacheFile(j.Wrap(std::move(IDXF.DATAF.F.handle)));
  IDXF.COPIES = std::make_shared<PageCopies>();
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
                        const std::vector<std::string>& rename_targets) {
  return Journal::Recover(std::string(DATFNAME.view()), std::string(INDEXFNAME.view()),
                          rename_targets);
}

Journal& KFBEGIN(DATASET& DATSET, const FILENAME& DATFNAME, const FILENAME& INDEXFNAME,
                 std::vector<std::string> rename_targets) {
  DATSET.JOURNAL = std::make_shared<Journal>(
      std::string(DATFNAME.view()), std::string(INDEXFNAME.view()), std::move(rename_targets));
  return *DATSET.JOURNAL;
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
    DATSET.DATA.F.handle = CacheFile(j.Wrap(std::move(DATSET.DATA.F.handle)));
    JournalCheck(DATSET, j.NoteFile(std::string(INDEXFNAME.view())));
    MakeIndex(DATSET.INDEX, INDEXFNAME, KEYLEN, NODUPLICATES);
    CacheIndex(DATSET.INDEX, j);
  }
  KFDEBUGOUT();
}

void KFOpen(DATASET& DATSET, const FILENAME& DATFNAME, std::uint16_t RECORDLEN,
            const FILENAME& INDEXFNAME, std::uint8_t KEYLEN) {
  KFDEBUGIN("KFOpen");
  UseJournal(DATSET, DATFNAME, INDEXFNAME);
  Journal& j = *DATSET.JOURNAL;
  OpenFile(DATSET.DATA, DATFNAME, RECORDLEN);
  if (OK) {
    DATSET.DATA.F.handle = CacheFile(j.Wrap(std::move(DATSET.DATA.F.handle)));
    OpenIndex(DATSET.INDEX, INDEXFNAME, KEYLEN, NODUPLICATES);
    if (OK) {
      CacheIndex(DATSET.INDEX, j);
    }
  }
  KFDEBUGOUT();
}

void KFClose(DATASET& DATSET) {
  KFDEBUGIN("KFClose");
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
  }
  KFDEBUGOUT();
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
  AddRec(DATSET.DATA, KFRECNUM, CURREC);
  AddKey(DATSET.INDEX, KFRECNUM, KEY);
  KFDEBUGOUT();
}

void KFUpdate(DATASET& DATSET, const void* CURREC, KFANYKEY& KEY) {
  KFDEBUGIN("KFUpdate");
  FindKey(DATSET.INDEX, KFRECNUM, KEY);
  if (OK) {
    CheckDataRef(DATSET);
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
    DeleteRec(DATSET.DATA, KFRECNUM);
    DeleteKey(DATSET.INDEX, KFRECNUM, KEY);
  }
  KFDEBUGOUT();
}

}  // namespace keyfile
