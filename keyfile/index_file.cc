#include "keyfile/index_file.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "keyfile/data_file_internal.h"
#include "keyfile/file_cache.h"
#include "keyfile/index_file_internal.h"
#include "platform/error_codes.h"

namespace keyfile {

namespace {

// Drops every slot owned by index without writing it.
void DetachSlots(const INDEXFILE* index) {
  KFSTACKREC* const stack = index->DATAF.engine->KFPAGESTK.get();
  for (int i = 1; i <= PAGESTACKSIZE; ++i) {
    if (stack[i].INDEXFPTR == index) {
      stack[i].INDEXFPTR = nullptr;
      stack[i].UPDATED = false;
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
void AsUnpacked(KFPAGE& page, std::uint8_t key_len) {
  if (key_len >= MaxKeyLen) {
    return;
  }
  for (int i = 1; i <= PAGESIZE; ++i) {
    std::memset(page.ITEMARRAY[i].KEY.chars + key_len, 0, MaxKeyLen - key_len);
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
      owner.DATAF.engine->KFSTATUS = platform::kDiskWriteError;
      KFIOCHECK(owner.DATAF, slot.PAGEREF);
    }
  } else {
    std::uint8_t* const buf = owner.DATAF.engine->KFRECBUF.get();
    KFPACK(slot.PAGE, owner.KEYL, buf);
    PutRec(owner.DATAF, slot.PAGEREF, buf);
  }
  SetKnownSound(owner, slot.PAGEREF, true);
}

static_assert(PAGESTACKSIZE <= 255, "a slot number fits a byte");

// Where page r of index now sits in the stack.
void NoteSlot(INDEXFILE& index, std::int32_t r, int slot) {
  const auto at = static_cast<std::size_t>(r);
  if (at >= index.stack_slot.size()) {
    index.stack_slot.resize(std::max<std::size_t>(at + 1, index.stack_slot.size() * 2));
  }
  index.stack_slot[at] = static_cast<std::uint8_t>(slot);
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

}  // namespace

INDEXFILE::~INDEXFILE() {
  DetachSlots(this);
}

void ResetIndex(INDEXFILE& index) {
  // Member by member in declaration order, so that files close in the order
  // an assignment of a fresh descriptor closed them. The engine stays.
  DATAFILE fresh;
  fresh.engine = index.DATAF.engine;
  index.DATAF = std::move(fresh);
  index.ALLOWDUPLKEYS = false;
  index.KEYL = 0;
  index.RR = 0;
  index.PP = 0;
  index.PATH = KFPATH{};
  index.last_miss.depth = 0;
  index.stack_slot = {};
  index.checked_pages.clear();
  DetachSlots(&index);
}

KFPAGE& PageOf(KFPAGEPTR PGPTR) {
  return PGPTR->PAGE;
}

void FatalIndexDamage(INDEXFILE& index, std::int32_t page_ref) {
  FatalDamage(index.DATAF, page_ref);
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

void KFLAST(Engine& engine, int I) {
  std::uint16_t* const recency = engine.KFPGMAP.get();
  if (recency[PAGESTACKSIZE - 1] == I) {
    return;  // already the most recent: walks and searches revisit pages
  }
  int j = 0;
  while (j < PAGESTACKSIZE - 1 && recency[j] != I) {
    ++j;
  }
  for (; j < PAGESTACKSIZE - 1; ++j) {
    recency[j] = recency[j + 1];
  }
  recency[PAGESTACKSIZE - 1] = static_cast<std::uint16_t>(I);
}

void KFGETPAGE(INDEXFILE& IDXF, std::int32_t R, KFPAGEPTR& PGPTR) {
  Engine& engine = *IDXF.DATAF.engine;
  KFSTACKREC* const stack = engine.KFPAGESTK.get();
  const std::uint16_t* const recency = engine.KFPGMAP.get();
  int found = 0;
  if (const int mru = recency[PAGESTACKSIZE - 1];
      stack[mru].INDEXFPTR == &IDXF && stack[mru].PAGEREF == R) {
    PGPTR = &stack[mru];
    return;
  }
  if (R > 0 && static_cast<std::size_t>(R) < IDXF.stack_slot.size()) {
    const int i = IDXF.stack_slot[static_cast<std::size_t>(R)];
    if (i != 0 && stack[i].INDEXFPTR == &IDXF && stack[i].PAGEREF == R) {
      found = i;
    }
  }
  if (found == 0) {
    if (R < 1 || R >= IDXF.DATAF.NUMREC) {
      FatalIndexDamage(IDXF, R);
    }
    found = recency[0];
    KFSTACKREC& slot = stack[found];
    WriteBack(slot);
    slot.INDEXFPTR = nullptr;
    BlockCache* pages = PagesOf(IDXF);
    if (const void* held =
            pages != nullptr ? pages->FindDecoded(static_cast<std::uint64_t>(R)) : nullptr;
        held != nullptr) {
      std::memcpy(&slot.PAGE, held, sizeof slot.PAGE);
    } else {
      std::uint8_t* const buf = engine.KFRECBUF.get();
      GetRec(IDXF.DATAF, R, buf);
      KFUNPACK(buf, IDXF.KEYL, slot.PAGE);
      if (!KnownSound(IDXF, R)) {
        if (!PageIsSound(IDXF, R, buf, slot.PAGE)) {
          FatalIndexDamage(IDXF, R);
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
    NoteSlot(IDXF, R, found);
  }
  KFLAST(engine, found);
  PGPTR = &stack[found];
}

void KFNEWPAGE(INDEXFILE& IDXF, std::int32_t& R, KFPAGEPTR& PGPTR) {
  Engine& engine = *IDXF.DATAF.engine;
  KFSTACKREC* const stack = engine.KFPAGESTK.get();
  const std::uint16_t* const recency = engine.KFPGMAP.get();
  const int i = recency[0];
  KFSTACKREC& slot = stack[i];
  WriteBack(slot);
  slot.INDEXFPTR = nullptr;
  NEWREC(IDXF.DATAF, R);
  SetKnownSound(IDXF, R, false);  // a free record, until the page is written
  // A page taken from the free list must not be live in the stack as well.
  for (int j = 1; j <= PAGESTACKSIZE; ++j) {
    if (stack[j].INDEXFPTR == &IDXF && stack[j].PAGEREF == R) {
      FatalIndexDamage(IDXF, R);
    }
  }
  // Cleared, so that the item slots the caller leaves unused reach the file
  // the same whichever page the slot held before.
  slot.PAGE = KFPAGE{};
  slot.INDEXFPTR = &IDXF;
  slot.PAGEREF = R;
  slot.UPDATED = false;
  NoteSlot(IDXF, R, i);
  KFLAST(engine, i);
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
  KFSTACKREC* const stack = IDXF.DATAF.engine->KFPAGESTK.get();
  for (int i = 1; i <= PAGESTACKSIZE; ++i) {
    KFSTACKREC& slot = stack[i];
    if (slot.INDEXFPTR != &IDXF) {
      continue;
    }
    WriteBack(slot);
    slot.INDEXFPTR = nullptr;
  }
  IDXF.DATAF.INT1 = IDXF.RR;
}

namespace {

void BindIndex(INDEXFILE& index, const FILENAME& name, std::uint16_t record_size) {
  // A descriptor made or opened anew must not find its old file's pages.
  ResetIndex(index);
  index.DATAF.F.name = name.str();
  index.DATAF.F.recsize = record_size;
}

}  // namespace

void MakeIndex(INDEXFILE& IDXF, const FILENAME& FNAME, std::uint8_t KEYLEN, std::uint8_t S) {
  Engine& engine = *IDXF.DATAF.engine;
  KFDEBUGIN(engine, "MakeIndex");
  const std::uint16_t record_size = IndexRecordSize(KEYLEN);
  BindIndex(IDXF, FNAME, record_size);
  engine.KFSTATUS = static_cast<std::uint16_t>(platform::GetEnv()->Open(
      IDXF.DATAF.F.name, platform::OpenMode::kCreate, &IDXF.DATAF.F.handle));
  if (engine.KFSTATUS != 0) {
    IDXF.DATAF.F.handle.reset();
  }
  if (KEYLEN > MaxKeyLen) {
    engine.KFSTATUS = KEYTOOLARGE;
  }
  KFIOCHECK(IDXF.DATAF, 0);
  WRITEHEADER(IDXF.DATAF, record_size);
  IDXF.ALLOWDUPLKEYS = S != 0;
  IDXF.KEYL = KEYLEN;
  KFDEBUGOUT(engine);
}

void OpenIndex(INDEXFILE& IDXF, const FILENAME& FNAME, std::uint8_t KEYLEN, std::uint8_t S) {
  OpenIndex(IDXF, FNAME, KEYLEN, S, platform::OpenMode::kReadWrite);
}

void OpenIndex(INDEXFILE& IDXF, const FILENAME& FNAME, std::uint8_t KEYLEN, std::uint8_t S,
               platform::OpenMode mode) {
  Engine& engine = *IDXF.DATAF.engine;
  KFDEBUGIN(engine, "OpenIndex");
  const std::uint16_t record_size = IndexRecordSize(KEYLEN);
  BindIndex(IDXF, FNAME, record_size);
  engine.KFSTATUS = static_cast<std::uint16_t>(
      platform::GetEnv()->Open(IDXF.DATAF.F.name, mode, &IDXF.DATAF.F.handle));
  engine.OK = engine.KFSTATUS == 0;
  if (!engine.OK) {
    IDXF.DATAF.F.handle.reset();
    KFDEBUGOUT(engine);
    return;
  }
  if (KEYLEN > MaxKeyLen) {
    engine.KFSTATUS = KEYTOOLARGE;
    KFIOCHECK(IDXF.DATAF, 0);
  }
  READHEADER(IDXF.DATAF);
  if (record_size != IDXF.DATAF.ITEMSIZE) {
    engine.KFSTATUS = KEYSIZEMISMATCH;
    KFIOCHECK(IDXF.DATAF, 0);
  }
  CheckHeader(IDXF.DATAF);
  if (IDXF.DATAF.INT1 < 0 || IDXF.DATAF.INT1 >= IDXF.DATAF.NUMREC) {
    FatalIndexDamage(IDXF, 0);
  }
  IDXF.ALLOWDUPLKEYS = S != 0;
  IDXF.KEYL = KEYLEN;
  IDXF.RR = IDXF.DATAF.INT1;
  IDXF.PP = 0;
  KFDEBUGOUT(engine);
}

void CloseIndex(INDEXFILE& IDXF) {
  Engine& engine = *IDXF.DATAF.engine;
  KFDEBUGIN(engine, "CloseIndex");
  STOREINDEXHEADER(IDXF);
  IDXF.checked_pages.clear();
  CloseFile(IDXF.DATAF);
  KFDEBUGOUT(engine);
}

void FlushIndex(INDEXFILE& IDXF) {
  Engine& engine = *IDXF.DATAF.engine;
  KFDEBUGIN(engine, "FlushIndex");
  STOREINDEXHEADER(IDXF);
  FlushFile(IDXF.DATAF);
  KFDEBUGOUT(engine);
}

}  // namespace keyfile
