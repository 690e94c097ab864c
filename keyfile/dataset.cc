#include "keyfile/dataset.h"

#include "keyfile/data_file_internal.h"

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

}  // namespace

void KFCreate(DATASET& DATSET, const FILENAME& DATFNAME, std::uint16_t RECORDLEN,
              const FILENAME& INDEXFNAME, std::uint8_t KEYLEN) {
  KFDEBUGIN("KFCreate");
  DATSET = DATASET{};
  MakeFile(DATSET.DATA, DATFNAME, RECORDLEN);
  if (OK) {
    MakeIndex(DATSET.INDEX, INDEXFNAME, KEYLEN, NODUPLICATES);
  }
  KFDEBUGOUT();
}

void KFOpen(DATASET& DATSET, const FILENAME& DATFNAME, std::uint16_t RECORDLEN,
            const FILENAME& INDEXFNAME, std::uint8_t KEYLEN) {
  KFDEBUGIN("KFOpen");
  DATSET = DATASET{};
  OpenFile(DATSET.DATA, DATFNAME, RECORDLEN);
  if (OK) {
    OpenIndex(DATSET.INDEX, INDEXFNAME, KEYLEN, NODUPLICATES);
  }
  KFDEBUGOUT();
}

void KFClose(DATASET& DATSET) {
  KFDEBUGIN("KFClose");
  CloseIndex(DATSET.INDEX);
  CloseFile(DATSET.DATA);
  KFDEBUGOUT();
}

void KFFlush(DATASET& DATSET) {
  KFDEBUGIN("KFFlush");
  FlushFile(DATSET.DATA);
  FlushIndex(DATSET.INDEX);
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
