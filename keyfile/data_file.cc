/*
 * Stores fixed-size records at byte offset record number times record size, with record 0 holding
 * the header and freed records chained through their first four bytes. MakeFile or OpenFile must
 * come first, as they bind the handle and record size that the transfers use. AddRec takes a
 * number from NEWREC, which reuses the last freed record or extends the file, and DeleteRec puts
 * one back. The free-list head and count change only in memory until FlushFile or CloseFile writes
 * the header. Failures are left in the engine's KFSTATUS and go through KFIOCHECK to KFCRASH, and
 * header work shares the engine's KFRECBUF.
 */
#include "keyfile/data_file.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "keyfile/config.h"
#include "keyfile/data_file_internal.h"
#include "platform/error_codes.h"

namespace keyfile {

namespace {

constexpr std::uint16_t kReadError = platform::kDiskReadError;
constexpr std::uint16_t kWriteError = platform::kDiskWriteError;
constexpr std::uint16_t kFileNotOpen = platform::kFileNotOpen;

// Record access happens only through these two: one positioned transfer of
// exactly one record.
void ReadRecord(DATAFILE& file, std::int32_t record, void* buffer) {
  Engine& engine = *file.engine;
  platform::File* f = file.F.handle.get();
  if (f == nullptr) {
    engine.KFSTATUS = kFileNotOpen;
  } else if (record < 0) {
    // Tested before the cast below, which would turn a negative number into a huge offset.
    engine.KFSTATUS = kReadError;
  } else {
    engine.KFSTATUS = 0;
    // Widened to 64 bits before multiplying: record 50,000,000 of 100 bytes starts at
    // 5,000,000,000, beyond 32 bits.
    const std::uint64_t offset = static_cast<std::uint64_t>(record) * file.F.recsize;
    std::size_t got = 0;
    const int rc = f->ReadAt(offset, buffer, file.F.recsize, &got);
    // A short read counts as an error too, so reading past the end of the file never passes off a
    // partly filled buffer as a record.
    if (rc != 0 || got != file.F.recsize) {
      engine.KFSTATUS = kReadError;
    }
  }
  KFIOCHECK(file, record);
}

void WriteRecord(DATAFILE& file, std::int32_t record, const void* buffer) {
  Engine& engine = *file.engine;
  platform::File* f = file.F.handle.get();
  if (f == nullptr) {
    engine.KFSTATUS = kFileNotOpen;
  } else if (record < 0) {
    engine.KFSTATUS = kWriteError;
  } else {
    engine.KFSTATUS = 0;
    const std::uint64_t offset = static_cast<std::uint64_t>(record) * file.F.recsize;
    if (f->WriteAt(offset, buffer, file.F.recsize) != 0) {
      engine.KFSTATUS = kWriteError;
    }
  }
  KFIOCHECK(file, record);
}

void CheckRecordSize(DATAFILE& file, std::uint16_t record_len) {
  Engine& engine = *file.engine;
  if (record_len > MaxDataRecSize) {
    engine.KFSTATUS = RECTOOLARGE;
  }
  // The header fields take 4 + 4 + 4 + 2 = 14 bytes and must fit in record 0, so no smaller record
  // size can work.
  if (record_len < MINDATARECSIZE) {
    engine.KFSTATUS = RECTOOSMALL;
  }
  KFIOCHECK(file, 0);
}

// Starts from a fresh DATAFILE so that no count or handle of an earlier file survives; only the
// engine is carried over. The free count of 0 that WRITEHEADER stores for a new file comes from
// here.
void Bind(DATAFILE& file, const FILENAME& name, std::uint16_t record_len) {
  DATAFILE bound;
  bound.engine = file.engine;
  bound.F.name = name.str();
  bound.F.recsize = record_len;
  file = std::move(bound);
}

}  // namespace

void KFIOCHECK(DATAFILE& DATF, std::int32_t R) {
  Engine& engine = *DATF.engine;
  if (engine.KFSTATUS == 0) {
    return;
  }
  KFCRASH(engine, FILENAME(DATF.F.name), R);
}

// CheckRecordSize refuses sizes above MaxDataRecSize for data files, so a larger record size here
// is taken to mean an index file.
std::uint16_t DamageCode(const DATAFILE& file) {
  return file.F.recsize > MaxDataRecSize ? INDEXDAMAGED : DATADAMAGED;
}

void FatalDamage(DATAFILE& file, std::int32_t record) {
  Engine& engine = *file.engine;
  engine.KFSTATUS = DamageCode(file);
  KFCRASH(engine, FILENAME(file.F.name), record);
}

void CheckHeader(DATAFILE& file) {
  // The stored header is trusted only as far as the file's length backs it.
  const std::int32_t records = file.NUMREC;
  const bool empty_list = file.FIRSTFREE == -1;
  // The header itself can't be free: with 10 records at most 9 are, and the head lies in 1 to 9.
  // The head must be -1 exactly when the count is 0.
  if (file.NUMBERFREE < 0 || file.NUMBERFREE > records - 1 ||
      empty_list != (file.NUMBERFREE == 0) ||
      (!empty_list && (file.FIRSTFREE < 1 || file.FIRSTFREE >= records))) {
    FatalDamage(file, 0);
  }
}

void GetRec(DATAFILE& DATF, std::int32_t R, void* BUFFER) {
  Engine& engine = *DATF.engine;
  KFDEBUGIN(engine, "GetRec");
  ReadRecord(DATF, R, BUFFER);
  KFDEBUGOUT(engine);
}

void PutRec(DATAFILE& DATF, std::int32_t R, const void* BUFFER) {
  Engine& engine = *DATF.engine;
  KFDEBUGIN(engine, "PutRec");
  WriteRecord(DATF, R, BUFFER);
  KFDEBUGOUT(engine);
}

void WRITEHEADER(DATAFILE& DATF, std::uint16_t RECLEN) {
  Engine& engine = *DATF.engine;
  std::uint8_t* const buf = engine.KFRECBUF.get();
  std::memset(buf, 0, kRecordBufferSize);
  DATF.FIRSTFREE = -1;
  DATF.ITEMSIZE = RECLEN;
  PutI32(buf, DATF.FIRSTFREE);
  PutI32(buf + 4, DATF.NUMBERFREE);
  PutI32(buf + 8, DATF.INT1);
  Put16(buf + 12, DATF.ITEMSIZE);
  PutRec(DATF, 0, buf);
  KFIOCHECK(DATF, 0);
  // NUMREC counts the header, so the first record added gets number 1.
  DATF.NUMREC = 1;
  engine.OK = true;
}

void MakeFile(DATAFILE& DATF, const FILENAME& FNAME, std::uint16_t RECLEN) {
  Engine& engine = *DATF.engine;
  engine.KFSTATUS = 0;
  KFDEBUGIN(engine, "MakeFile");
  Bind(DATF, FNAME, RECLEN);
  engine.OK =
      platform::GetEnv()->Open(DATF.F.name, platform::OpenMode::kCreate, &DATF.F.handle) == 0;
  if (engine.OK) {
    CheckRecordSize(DATF, RECLEN);
    WRITEHEADER(DATF, RECLEN);
  } else {
    DATF.F.handle.reset();
  }
  KFDEBUGOUT(engine);
}

void READHEADER(DATAFILE& DATF) {
  Engine& engine = *DATF.engine;
  std::uint8_t* const buf = engine.KFRECBUF.get();
  GetRec(DATF, 0, buf);
  DATF.FIRSTFREE = GetI32(buf);
  DATF.NUMBERFREE = GetI32(buf + 4);
  DATF.INT1 = GetI32(buf + 8);
  DATF.ITEMSIZE = Get16(buf + 12);
  std::uint64_t bytes = 0;
  engine.KFSTATUS = static_cast<std::uint16_t>(DATF.F.handle->Size(&bytes));
  KFIOCHECK(DATF, 0);
  // The record count isn't stored but derived from the length, and a trailing partial record is
  // dropped: 250 bytes at 100 per record give 2.
  const std::uint64_t records = bytes / DATF.F.recsize;
  // Record numbers are 32-bit; a longer file cannot be addressed.
  if (records > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    FatalDamage(DATF, 0);
  }
  DATF.NUMREC = static_cast<std::int32_t>(records);
}

void OpenFile(DATAFILE& DATF, const FILENAME& FNAME, std::uint16_t RECLEN) {
  OpenFile(DATF, FNAME, RECLEN, platform::OpenMode::kReadWrite);
}

void OpenFile(DATAFILE& DATF, const FILENAME& FNAME, std::uint16_t RECLEN,
              platform::OpenMode mode) {
  Engine& engine = *DATF.engine;
  KFDEBUGIN(engine, "OpenFile");
  Bind(DATF, FNAME, RECLEN);
  engine.KFSTATUS =
      static_cast<std::uint16_t>(platform::GetEnv()->Open(DATF.F.name, mode, &DATF.F.handle));
  engine.OK = engine.KFSTATUS == 0;
  if (engine.OK) {
    // Must precede READHEADER, which divides the file length by this size.
    CheckRecordSize(DATF, RECLEN);
    READHEADER(DATF);
    if (RECLEN != DATF.ITEMSIZE) {
      engine.KFSTATUS = RECSIZEMISMATCH;
      KFIOCHECK(DATF, 0);
    }
    CheckHeader(DATF);
  } else {
    // A failed open is reported to the caller through OK and KFSTATUS, without the fatal path that
    // later errors take.
    DATF.F.handle.reset();
  }
  KFDEBUGOUT(engine);
}

void PUTFILEHEADER(DATAFILE& DATF) {
  Engine& engine = *DATF.engine;
  std::uint8_t* const buf = engine.KFRECBUF.get();
  std::memset(buf, 0, kRecordBufferSize);
  PutI32(buf, DATF.FIRSTFREE);
  PutI32(buf + 4, DATF.NUMBERFREE);
  PutI32(buf + 8, DATF.INT1);
  Put16(buf + 12, DATF.ITEMSIZE);
  PutRec(DATF, 0, buf);
}

void CloseFile(DATAFILE& DATF) {
  Engine& engine = *DATF.engine;
  KFDEBUGIN(engine, "CloseFile");
  // Written while the handle is still open, since the free list's current head and count exist
  // only in memory.
  PUTFILEHEADER(DATF);
  engine.KFSTATUS = static_cast<std::uint16_t>(DATF.F.handle->Close());
  DATF.F.handle.reset();
  KFIOCHECK(DATF, 0);
  KFDEBUGOUT(engine);
}

void FlushFile(DATAFILE& DATF) {
  Engine& engine = *DATF.engine;
  KFDEBUGIN(engine, "FlushFile");
  // The header goes out before the sync so that the sync covers it as well.
  PUTFILEHEADER(DATF);
  engine.KFSTATUS = static_cast<std::uint16_t>(DATF.F.handle->Sync());
  KFIOCHECK(DATF, 0);
  KFDEBUGOUT(engine);
}

void NEWREC(DATAFILE& DATF, std::int32_t& R) {
  Engine& engine = *DATF.engine;
  std::uint8_t* const buf = engine.KFRECBUF.get();
  if (DATF.FIRSTFREE == -1) {
    // NUMREC must itself fit in 32 bits, so the highest number handed out is one below the
    // maximum.
    if (DATF.NUMREC == std::numeric_limits<std::int32_t>::max()) {
      engine.KFSTATUS = kWriteError;
      KFIOCHECK(DATF, DATF.NUMREC);
    }
    // Nothing is written here; the file grows when the caller writes record R, as AddRec does
    // next.
    R = DATF.NUMREC;
    ++DATF.NUMREC;
    return;
  }
  // Example: after deleting 5 and then 3, the head is 3, the count 2, and record 3 links to 5.
  // This call returns 3 and leaves head 5 with count 1; the next finds -1 in record 5 and empties
  // the list.
  const std::int32_t head = DATF.FIRSTFREE;
  if (head < 1 || head >= DATF.NUMREC || DATF.NUMBERFREE < 1) {
    FatalDamage(DATF, 0);
  }
  GetRec(DATF, head, buf);
  const std::int32_t next = GetI32(buf);
  // A link out of the file, or a chain longer than its count (a cycle),
  // means the free list cannot be trusted.
  const bool last = DATF.NUMBERFREE == 1;
  if (last ? next != -1 : (next < 1 || next >= DATF.NUMREC || next == head)) {
    FatalDamage(DATF, head);
  }
  // The list changes only after the link has passed the checks above.
  R = head;
  DATF.FIRSTFREE = next;
  --DATF.NUMBERFREE;
}

void AddRec(DATAFILE& DATF, std::int32_t& R, const void* BUFFER) {
  Engine& engine = *DATF.engine;
  KFDEBUGIN(engine, "AddRec");
  NEWREC(DATF, R);
  PutRec(DATF, R, BUFFER);
  KFDEBUGOUT(engine);
}

// R must be a live record, not the header or one already free: its content is overwritten, and
// freeing the current head again would link it to itself.
void DeleteRec(DATAFILE& DATF, std::int32_t R) {
  Engine& engine = *DATF.engine;
  std::uint8_t* const buf = engine.KFRECBUF.get();
  KFDEBUGIN(engine, "DeleteRec");
  // The bytes after the link are cleared rather than left as whatever the
  // shared buffer held, which depends on the page cache's history.
  std::memset(buf, 0, std::min<std::size_t>(DATF.F.recsize, kRecordBufferSize));
  PutI32(buf, DATF.FIRSTFREE);
  PutRec(DATF, R, buf);
  // The head moves after the record holding the old head has been written, so the new head already
  // leads to the rest of the chain.
  DATF.FIRSTFREE = R;
  ++DATF.NUMBERFREE;
  KFDEBUGOUT(engine);
}

}  // namespace keyfile
