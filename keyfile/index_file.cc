#include "keyfile/index_file.h"

#include <cstring>
#include <new>
#include <type_traits>

#include "keyfile/data_file_internal.h"
#include "keyfile/file_cache.h"
#include "keyfile/index_file_internal.h"
#include "platform/error_codes.h"

namespace keyfile {

KFSTACKREC* KFPAGESTK = nullptr;
std::uint16_t* KFPGMAP = nullptr;

namespace {

// Drops every slot owned by IDXF without writing it.
void DetachSlots(const INDEXFILE* IDXF) {
  if (KFPAGESTK == nullptr) {
    return;
  }
  for (int i = 1; i <= PAGESTACKSIZE; ++i) {
    if (KFPAGESTK[i].INDEXFPTR == IDXF) {
      KFPAGESTK[i].INDEXFPTR = nullptr;
      KFPAGESTK[i].UPDATED = false;
    }
  }
}

// Whether page R's record is known to hold a sound page: it was checked
// when read from the file, or the stack wrote it there.
bool KnownSound(const INDEXFILE& IDXF, std::int32_t R) {
  return static_cast<std::size_t>(R) < IDXF.checked_pages.size() &&
         IDXF.checked_pages[static_cast<std::size_t>(R)];
}

void SetKnownSound(INDEXFILE& IDXF, std::int32_t R, bool sound) {
  const auto at = static_cast<std::size_t>(R);
  if (at >= IDXF.checked_pages.size()) {
    if (!sound) {
      return;
    }
    IDXF.checked_pages.resize(at + 1 + at / 2, false);
  }
  IDXF.checked_pages[at] = sound;
}

static_assert(std::is_trivially_copyable_v<KFPAGE>, "a cache block holds a page as bytes");

// The cache of a dataset's index file, whose blocks hold its pages
// unpacked; null for a bare index.
BlockCache* PagesOf(INDEXFILE& IDXF) {
  auto* f = dynamic_cast<CachedFileBase*>(IDXF.DATAF.F.handle.get());
  BlockCache* cache = f != nullptr ? f->cache() : nullptr;
  return cache != nullptr && cache->decodes() ? cache : nullptr;
}

// What unpacking the packed form of page gives: key bytes past the key
// length read back as zeros.
void AsUnpacked(KFPAGE& page, std::uint8_t KEYL) {
  if (KEYL >= MaxKeyLen) {
    return;
  }
  for (int i = 1; i <= PAGESIZE; ++i) {
    std::memset(page.ITEMARRAY[i].KEY.chars + KEYL, 0, MaxKeyLen - KEYL);
  }
}

// A changed page the stack gives up: into the file, or for a dataset's
// index into the file's cache as it stands, packed only when it is written
// out. The slot is being given up, so its page may be made canonical.
void WriteBack(KFSTACKREC& slot) {
  if (!slot.UPDATED || slot.INDEXFPTR == nullptr) {
    return;
  }
  INDEXFILE& owner = *slot.INDEXFPTR;
  slot.UPDATED = false;
  if (BlockCache* pages = PagesOf(owner); pages != nullptr) {
    AsUnpacked(slot.PAGE, owner.KEYL);
    if (pages->PutDecoded(static_cast<std::uint64_t>(slot.PAGEREF), &slot.PAGE) != 0) {
      KFSTATUS = platform::kDiskWriteError;
      KFIOCHECK(owner.DATAF, slot.PAGEREF);
    }
  } else {
    KFPACK(slot.PAGE, owner.KEYL, KFRECBUF);
    PutRec(owner.DATAF, slot.PAGEREF, KFRECBUF);
  }
  SetKnownSound(owner, slot.PAGEREF, true);
}

KFSTACKREC* SlotOf(KFPAGEPTR PGPTR) {
  return PGPTR;
}

// A page read from disk is outside input: everything the B-tree code indexes
// by or follows must lie inside the page and the file. Key lengths are
// checked in the raw record, since unpacking bounds them to the key buffer.
bool PageIsSound(const INDEXFILE& IDXF, std::int32_t R, const std::uint8_t* raw,
                 const KFPAGE& page) {
  const std::int32_t records = IDXF.DATAF.NUMREC;
  auto ref_ok = [&](std::int32_t ref) {
    return ref == 0 || (ref >= 1 && ref < records && ref != R);
  };
  if (page.ITEMSONPAGE < 1 || page.ITEMSONPAGE > PAGESIZE) {
    return false;
  }
  if (!ref_ok(page.BCKWPAGEREF)) {
    return false;
  }
  const int itemsize = IDXF.KEYL + ITEMOVERHEAD;
  for (int i = 1; i <= page.ITEMSONPAGE; ++i) {
    const KFITEM& item = page.ITEMARRAY[i];
    const std::uint8_t keylen = raw[PAGEOVERHEAD + (i - 1) * itemsize + 8];
    if (keylen > IDXF.KEYL || item.DATAREF < 1 || !ref_ok(item.PAGEREF)) {
      return false;
    }
  }
  return true;
}

// Runs INITKEYFILE before any program code, as the engine's start-up.
[[maybe_unused]] const bool kInitialised = [] {
  INITKEYFILE();
  return true;
}();

}  // namespace

INDEXFILE::~INDEXFILE() {
  DetachSlots(this);
}

void ResetIndex(INDEXFILE& IDXF) {
  // Member by member in declaration order, so that files close in the order
  // an assignment of a fresh descriptor closed them.
  IDXF.DATAF = DATAFILE{};
  IDXF.ALLOWDUPLKEYS = false;
  IDXF.KEYL = 0;
  IDXF.RR = 0;
  IDXF.PP = 0;
  IDXF.PATH = KFPATH{};
  IDXF.checked_pages.clear();
  DetachSlots(&IDXF);
}

KFPAGE& PageOf(KFPAGEPTR PGPTR) {
  return PGPTR->PAGE;
}

void KFINDEXDAMAGED(INDEXFILE& IDXF, std::int32_t R) {
  KFDAMAGED(IDXF.DATAF, R);
}

namespace {

// The item loops, with the key length a constant when it is the longest (as
// the counter's index has it): a key's copy then needs no library call, and
// pages move between the stack and the file's cache at memory speed.
template <int kKeyl>
void PackItems(const KFPAGE& PAGE, int keyl, std::uint8_t* out) {
  const int k = kKeyl >= 0 ? kKeyl : keyl;
  const int itemsize = k + ITEMOVERHEAD;
  for (int i = 1; i <= PAGESIZE; ++i) {
    const KFITEM& item = PAGE.ITEMARRAY[i];
    std::uint8_t* p = out + PAGEOVERHEAD + (i - 1) * itemsize;
    PutI32(p, item.DATAREF);
    PutI32(p + 4, item.PAGEREF);
    p[8] = item.KEY.len;
    std::memcpy(p + 9, item.KEY.chars, static_cast<std::size_t>(k));
  }
}

template <int kKeyl>
void UnpackItems(const std::uint8_t* in, int keyl, KFPAGE& PAGE) {
  const int k = kKeyl >= 0 ? kKeyl : keyl;
  const int itemsize = k + ITEMOVERHEAD;
  for (int i = 1; i <= PAGESIZE; ++i) {
    KFITEM& item = PAGE.ITEMARRAY[i];
    const std::uint8_t* p = in + PAGEOVERHEAD + (i - 1) * itemsize;
    item.DATAREF = GetI32(p);
    item.PAGEREF = GetI32(p + 4);
    // Slots past ITEMSONPAGE are meaningless but may later be copied into
    // use by a damaged tree; their length never exceeds the key buffer.
    item.KEY.len = p[8] > MaxKeyLen ? MaxKeyLen : p[8];
    std::memcpy(item.KEY.chars, p + 9, static_cast<std::size_t>(k));
    if (k < MaxKeyLen) {
      std::memset(item.KEY.chars + k, 0, sizeof item.KEY.chars - static_cast<std::size_t>(k));
    }
  }
}

}  // namespace

void KFPACK(const KFPAGE& PAGE, std::uint8_t KEYL, std::uint8_t* out) {
  out[0] = PAGE.ITEMSONPAGE;
  PutI32(out + 1, PAGE.BCKWPAGEREF);
  if (KEYL == MaxKeyLen) {
    PackItems<MaxKeyLen>(PAGE, KEYL, out);
  } else {
    PackItems<-1>(PAGE, KEYL, out);
  }
}

void KFUNPACK(const std::uint8_t* in, std::uint8_t KEYL, KFPAGE& PAGE) {
  PAGE.ITEMSONPAGE = in[0];
  PAGE.BCKWPAGEREF = GetI32(in + 1);
  if (KEYL == MaxKeyLen) {
    UnpackItems<MaxKeyLen>(in, KEYL, PAGE);
  } else {
    UnpackItems<-1>(in, KEYL, PAGE);
  }
}

void KFLAST(int I) {
  if (KFPGMAP[PAGESTACKSIZE - 1] == I) {
    return;  // already the most recent: walks and searches revisit pages
  }
  int j = 0;
  while (j < PAGESTACKSIZE - 1 && KFPGMAP[j] != I) {
    ++j;
  }
  for (; j < PAGESTACKSIZE - 1; ++j) {
    KFPGMAP[j] = KFPGMAP[j + 1];
  }
  KFPGMAP[PAGESTACKSIZE - 1] = static_cast<std::uint16_t>(I);
}

void KFGETPAGE(INDEXFILE& IDXF, std::int32_t R, KFPAGEPTR& PGPTR) {
  int found = 0;
  if (const int mru = KFPGMAP[PAGESTACKSIZE - 1];
      KFPAGESTK[mru].INDEXFPTR == &IDXF && KFPAGESTK[mru].PAGEREF == R) {
    PGPTR = &KFPAGESTK[mru];
    return;
  }
  // From the most recently used on: the pages near the root are found first.
  for (int j = PAGESTACKSIZE - 2; j >= 0; --j) {
    const int i = KFPGMAP[j];
    if (KFPAGESTK[i].INDEXFPTR == &IDXF && KFPAGESTK[i].PAGEREF == R) {
      found = i;
      break;
    }
  }
  if (found == 0) {
    if (R < 1 || R >= IDXF.DATAF.NUMREC) {
      KFINDEXDAMAGED(IDXF, R);
    }
    found = KFPGMAP[0];
    KFSTACKREC& slot = KFPAGESTK[found];
    WriteBack(slot);
    slot.INDEXFPTR = nullptr;
    BlockCache* pages = PagesOf(IDXF);
    if (const void* held =
            pages != nullptr ? pages->FindDecoded(static_cast<std::uint64_t>(R)) : nullptr;
        held != nullptr) {
      std::memcpy(&slot.PAGE, held, sizeof slot.PAGE);
    } else {
      GetRec(IDXF.DATAF, R, KFRECBUF);
      KFUNPACK(KFRECBUF, IDXF.KEYL, slot.PAGE);
      if (!KnownSound(IDXF, R)) {
        if (!PageIsSound(IDXF, R, KFRECBUF, slot.PAGE)) {
          KFINDEXDAMAGED(IDXF, R);
        }
        SetKnownSound(IDXF, R, true);
      }
      if (pages != nullptr) {
        pages->KeepDecoded(static_cast<std::uint64_t>(R), &slot.PAGE);
      }
    }
    slot.INDEXFPTR = &IDXF;
    slot.PAGEREF = R;
    slot.UPDATED = false;
  }
  KFLAST(found);
  PGPTR = &KFPAGESTK[found];
}

void KFNEWPAGE(INDEXFILE& IDXF, std::int32_t& R, KFPAGEPTR& PGPTR) {
  const int i = KFPGMAP[0];
  KFSTACKREC& slot = KFPAGESTK[i];
  WriteBack(slot);
  slot.INDEXFPTR = nullptr;
  NEWREC(IDXF.DATAF, R);
  SetKnownSound(IDXF, R, false);  // a free record, until the page is written
  // A page taken from the free list must not be live in the stack as well.
  for (int j = 1; j <= PAGESTACKSIZE; ++j) {
    if (KFPAGESTK[j].INDEXFPTR == &IDXF && KFPAGESTK[j].PAGEREF == R) {
      KFINDEXDAMAGED(IDXF, R);
    }
  }
  // Cleared, so that the item slots the caller leaves unused reach the file
  // the same whichever page the slot held before.
  slot.PAGE = KFPAGE{};
  slot.INDEXFPTR = &IDXF;
  slot.PAGEREF = R;
  slot.UPDATED = false;
  KFLAST(i);
  PGPTR = &slot;
}

void KFUPDATEPAGE(KFPAGEPTR PGPTR) {
  KFSTACKREC* slot = SlotOf(PGPTR);
  if (slot->INDEXFPTR != nullptr) {
    slot->UPDATED = true;
  }
}

void KFRETURNPAGE(KFPAGEPTR& PGPTR) {
  KFSTACKREC* slot = SlotOf(PGPTR);
  if (slot->INDEXFPTR == nullptr) {
    return;
  }
  DeleteRec(slot->INDEXFPTR->DATAF, slot->PAGEREF);
  SetKnownSound(*slot->INDEXFPTR, slot->PAGEREF, false);
  slot->INDEXFPTR = nullptr;
  slot->UPDATED = false;
}

void STOREINDEXHEADER(INDEXFILE& IDXF) {
  for (int i = 1; i <= PAGESTACKSIZE; ++i) {
    KFSTACKREC& slot = KFPAGESTK[i];
    if (slot.INDEXFPTR != &IDXF) {
      continue;
    }
    WriteBack(slot);
    slot.INDEXFPTR = nullptr;
  }
  IDXF.DATAF.INT1 = IDXF.RR;
}

namespace {

void BindIndex(INDEXFILE& IDXF, const FILENAME& FNAME, std::uint16_t K) {
  // A descriptor made or opened anew must not find its old file's pages.
  ResetIndex(IDXF);
  IDXF.DATAF.F.name = FNAME.str();
  IDXF.DATAF.F.recsize = K;
}

}  // namespace

void MakeIndex(INDEXFILE& IDXF, const FILENAME& FNAME, std::uint8_t KEYLEN, std::uint8_t S) {
  KFDEBUGIN("MakeIndex");
  const std::uint16_t K = IndexRecordSize(KEYLEN);
  BindIndex(IDXF, FNAME, K);
  KFSTATUS = static_cast<std::uint16_t>(platform::GetEnv()->Open(
      IDXF.DATAF.F.name, platform::OpenMode::kCreate, &IDXF.DATAF.F.handle));
  if (KFSTATUS != 0) {
    IDXF.DATAF.F.handle.reset();
  }
  if (KEYLEN > MaxKeyLen) {
    KFSTATUS = KEYTOOLARGE;
  }
  KFIOCHECK(IDXF.DATAF, 0);
  WRITEHEADER(IDXF.DATAF, K);
  IDXF.ALLOWDUPLKEYS = S != 0;
  IDXF.KEYL = KEYLEN;
  KFDEBUGOUT();
}

void OpenIndex(INDEXFILE& IDXF, const FILENAME& FNAME, std::uint8_t KEYLEN, std::uint8_t S) {
  OpenIndex(IDXF, FNAME, KEYLEN, S, platform::OpenMode::kReadWrite);
}

void OpenIndex(INDEXFILE& IDXF, const FILENAME& FNAME, std::uint8_t KEYLEN, std::uint8_t S,
               platform::OpenMode mode) {
  KFDEBUGIN("OpenIndex");
  const std::uint16_t K = IndexRecordSize(KEYLEN);
  BindIndex(IDXF, FNAME, K);
  KFSTATUS = static_cast<std::uint16_t>(
      platform::GetEnv()->Open(IDXF.DATAF.F.name, mode, &IDXF.DATAF.F.handle));
  OK = KFSTATUS == 0;
  if (!OK) {
    IDXF.DATAF.F.handle.reset();
    KFDEBUGOUT();
    return;
  }
  if (KEYLEN > MaxKeyLen) {
    KFSTATUS = KEYTOOLARGE;
    KFIOCHECK(IDXF.DATAF, 0);
  }
  READHEADER(IDXF.DATAF);
  if (K != IDXF.DATAF.ITEMSIZE) {
    KFSTATUS = KEYSIZEMISMATCH;
    KFIOCHECK(IDXF.DATAF, 0);
  }
  CHECKHEADER(IDXF.DATAF);
  if (IDXF.DATAF.INT1 < 0 || IDXF.DATAF.INT1 >= IDXF.DATAF.NUMREC) {
    KFINDEXDAMAGED(IDXF, 0);
  }
  IDXF.ALLOWDUPLKEYS = S != 0;
  IDXF.KEYL = KEYLEN;
  IDXF.RR = IDXF.DATAF.INT1;
  IDXF.PP = 0;
  KFDEBUGOUT();
}

void CloseIndex(INDEXFILE& IDXF) {
  KFDEBUGIN("CloseIndex");
  STOREINDEXHEADER(IDXF);
  IDXF.checked_pages.clear();
  CloseFile(IDXF.DATAF);
  KFDEBUGOUT();
}

void FlushIndex(INDEXFILE& IDXF) {
  KFDEBUGIN("FlushIndex");
  STOREINDEXHEADER(IDXF);
  FlushFile(IDXF.DATAF);
  KFDEBUGOUT();
}

namespace {

// Logical sizes of the three start-up blocks; their sum is the memory the
// engine claims before a program runs.
constexpr std::size_t kPageStackBytes = 62790;
constexpr std::size_t kPageMapBytes = 78;

void INITPAGES() {
  if (KFPAGESTK == nullptr) {
    static_assert(kPageStackBytes + kPageMapBytes + KFRECBUFSIZE == 64478);
    KFPAGESTK = new (std::nothrow) KFSTACKREC[PAGESTACKSIZE + 1];
    KFPGMAP = new (std::nothrow) std::uint16_t[PAGESTACKSIZE];
    KFRECBUF = new (std::nothrow) std::uint8_t[KFRECBUFSIZE];
    if (KFPAGESTK == nullptr || KFPGMAP == nullptr || KFRECBUF == nullptr) {
      KFSTATUS = MEMOVERFLOW;
      KFCRASH(FILENAME(), 0);
    }
  }
  for (int i = 0; i <= PAGESTACKSIZE; ++i) {
    KFPAGESTK[i] = KFSTACKREC{};
  }
  for (int i = 0; i < PAGESTACKSIZE; ++i) {
    KFPGMAP[i] = static_cast<std::uint16_t>(i + 1);
  }
}

}  // namespace

void INITKEYFILE() {
  OK = true;
  KFSTATUS = 0;
  USERPROC = "";
  ERRORPROC = "";
  KFERRORLEVEL = 0;
  KFERRORPROC = nullptr;
  INHANDLER = false;
  INITPAGES();
}

}  // namespace keyfile
