#include "keyfile/data_file.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "keyfile/config.h"
#include "keyfile/data_file_internal.h"
#include "platform/error_codes.h"

namespace keyfile {

std::uint8_t* KFRECBUF = nullptr;

namespace {

constexpr std::uint16_t kReadError = platform::kDiskReadError;
constexpr std::uint16_t kWriteError = platform::kDiskWriteError;
constexpr std::uint16_t kFileNotOpen = platform::kFileNotOpen;

// Record access happens only through these two: one positioned transfer of
// exactly one record.
void ReadRecord(DATAFILE& DATF, std::int32_t R, void* BUFFER) {
  platform::File* f = DATF.F.handle.get();
  if (f == nullptr) {
    KFSTATUS = kFileNotOpen;
  } else if (R < 0) {
    KFSTATUS = kReadError;
  } else {
    KFSTATUS = 0;
    const std::uint64_t offset = static_cast<std::uint64_t>(R) * DATF.F.recsize;
    std::size_t got = 0;
    const int rc = f->ReadAt(offset, BUFFER, DATF.F.recsize, &got);
    if (rc != 0 || got != DATF.F.recsize) {
      KFSTATUS = kReadError;
    }
  }
  KFIOCHECK(DATF, R);
}

void WriteRecord(DATAFILE& DATF, std::int32_t R, const void* BUFFER) {
  platform::File* f = DATF.F.handle.get();
  if (f == nullptr) {
    KFSTATUS = kFileNotOpen;
  } else if (R < 0) {
    KFSTATUS = kWriteError;
  } else {
    KFSTATUS = 0;
    const std::uint64_t offset = static_cast<std::uint64_t>(R) * DATF.F.recsize;
    if (f->WriteAt(offset, BUFFER, DATF.F.recsize) != 0) {
      KFSTATUS = kWriteError;
    }
  }
  KFIOCHECK(DATF, R);
}

void CheckRecordSize(DATAFILE& DATF, std::uint16_t RECLEN) {
  if (RECLEN > MaxDataRecSize) {
    KFSTATUS = RECTOOLARGE;
  }
  if (RECLEN < MINDATARECSIZE) {
    KFSTATUS = RECTOOSMALL;
  }
  KFIOCHECK(DATF, 0);
}

void Bind(DATAFILE& DATF, const FILENAME& FNAME, std::uint16_t RECLEN) {
  DATF = DATAFILE{};
  DATF.F.name = FNAME.str();
  DATF.F.recsize = RECLEN;
}

}  // namespace

void KFIOCHECK(DATAFILE& DATF, std::int32_t R) {
  if (KFSTATUS == 0) {
    return;
  }
  KFCRASH(FILENAME(DATF.F.name), R);
}

std::uint16_t DamageCode(const DATAFILE& DATF) {
  return DATF.F.recsize > MaxDataRecSize ? INDEXDAMAGED : DATADAMAGED;
}

void KFDAMAGED(DATAFILE& DATF, std::int32_t R) {
  KFSTATUS = DamageCode(DATF);
  KFCRASH(FILENAME(DATF.F.name), R);
}

void CHECKHEADER(DATAFILE& DATF) {
  // The stored header is trusted only as far as the file's length backs it.
  const std::int32_t records = DATF.NUMREC;
  const bool empty_list = DATF.FIRSTFREE == -1;
  if (DATF.NUMBERFREE < 0 || DATF.NUMBERFREE > records - 1 ||
      empty_list != (DATF.NUMBERFREE == 0) ||
      (!empty_list && (DATF.FIRSTFREE < 1 || DATF.FIRSTFREE >= records))) {
    KFDAMAGED(DATF, 0);
  }
}

void GetRec(DATAFILE& DATF, std::int32_t R, void* BUFFER) {
  KFDEBUGIN("GetRec");
  ReadRecord(DATF, R, BUFFER);
  KFDEBUGOUT();
}

void PutRec(DATAFILE& DATF, std::int32_t R, const void* BUFFER) {
  KFDEBUGIN("PutRec");
  WriteRecord(DATF, R, BUFFER);
  KFDEBUGOUT();
}

void WRITEHEADER(DATAFILE& DATF, std::uint16_t RECLEN) {
  std::memset(KFRECBUF, 0, KFRECBUFSIZE);
  DATF.FIRSTFREE = -1;
  DATF.ITEMSIZE = RECLEN;
  PutI32(KFRECBUF, DATF.FIRSTFREE);
  PutI32(KFRECBUF + 4, DATF.NUMBERFREE);
  PutI32(KFRECBUF + 8, DATF.INT1);
  Put16(KFRECBUF + 12, DATF.ITEMSIZE);
  PutRec(DATF, 0, KFRECBUF);
  KFIOCHECK(DATF, 0);
  DATF.NUMREC = 1;
  OK = true;
}

void MakeFile(DATAFILE& DATF, const FILENAME& FNAME, std::uint16_t RECLEN) {
  KFSTATUS = 0;
  KFDEBUGIN("MakeFile");
  Bind(DATF, FNAME, RECLEN);
  OK = platform::GetEnv()->Open(DATF.F.name, platform::OpenMode::kCreate, &DATF.F.handle) == 0;
  if (OK) {
    CheckRecordSize(DATF, RECLEN);
    WRITEHEADER(DATF, RECLEN);
  } else {
    DATF.F.handle.reset();
  }
  KFDEBUGOUT();
}

void READHEADER(DATAFILE& DATF) {
  GetRec(DATF, 0, KFRECBUF);
  DATF.FIRSTFREE = GetI32(KFRECBUF);
  DATF.NUMBERFREE = GetI32(KFRECBUF + 4);
  DATF.INT1 = GetI32(KFRECBUF + 8);
  DATF.ITEMSIZE = Get16(KFRECBUF + 12);
  std::uint64_t bytes = 0;
  KFSTATUS = static_cast<std::uint16_t>(DATF.F.handle->Size(&bytes));
  KFIOCHECK(DATF, 0);
  const std::uint64_t records = bytes / DATF.F.recsize;
  // Record numbers are 32-bit; a longer file cannot be addressed.
  if (records > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    KFDAMAGED(DATF, 0);
  }
  DATF.NUMREC = static_cast<std::int32_t>(records);
}

void OpenFile(DATAFILE& DATF, const FILENAME& FNAME, std::uint16_t RECLEN) {
  OpenFile(DATF, FNAME, RECLEN, platform::OpenMode::kReadWrite);
}

void OpenFile(DATAFILE& DATF, const FILENAME& FNAME, std::uint16_t RECLEN,
              platform::OpenMode mode) {
  KFDEBUGIN("OpenFile");
  Bind(DATF, FNAME, RECLEN);
  KFSTATUS =
      static_cast<std::uint16_t>(platform::GetEnv()->Open(DATF.F.name, mode, &DATF.F.handle));
  OK = KFSTATUS == 0;
  if (OK) {
    CheckRecordSize(DATF, RECLEN);
    READHEADER(DATF);
    if (RECLEN != DATF.ITEMSIZE) {
      KFSTATUS = RECSIZEMISMATCH;
      KFIOCHECK(DATF, 0);
    }
    CHECKHEADER(DATF);
  } else {
    DATF.F.handle.reset();
  }
  KFDEBUGOUT();
}

void PUTFILEHEADER(DATAFILE& DATF) {
  std::memset(KFRECBUF, 0, KFRECBUFSIZE);
  PutI32(KFRECBUF, DATF.FIRSTFREE);
  PutI32(KFRECBUF + 4, DATF.NUMBERFREE);
  PutI32(KFRECBUF + 8, DATF.INT1);
  Put16(KFRECBUF + 12, DATF.ITEMSIZE);
  PutRec(DATF, 0, KFRECBUF);
}

void CloseFile(DATAFILE& DATF) {
  KFDEBUGIN("CloseFile");
  PUTFILEHEADER(DATF);
  KFSTATUS = static_cast<std::uint16_t>(DATF.F.handle->Close());
  DATF.F.handle.reset();
  KFIOCHECK(DATF, 0);
  KFDEBUGOUT();
}

void FlushFile(DATAFILE& DATF) {
  KFDEBUGIN("FlushFile");
  PUTFILEHEADER(DATF);
  KFSTATUS = static_cast<std::uint16_t>(DATF.F.handle->Sync());
  KFIOCHECK(DATF, 0);
  KFDEBUGOUT();
}

void NEWREC(DATAFILE& DATF, std::int32_t& R) {
  if (DATF.FIRSTFREE == -1) {
    if (DATF.NUMREC == std::numeric_limits<std::int32_t>::max()) {
      KFSTATUS = kWriteError;
      KFIOCHECK(DATF, DATF.NUMREC);
    }
    R = DATF.NUMREC;
    ++DATF.NUMREC;
    return;
  }
  const std::int32_t head = DATF.FIRSTFREE;
  if (head < 1 || head >= DATF.NUMREC || DATF.NUMBERFREE < 1) {
    KFDAMAGED(DATF, 0);
  }
  GetRec(DATF, head, KFRECBUF);
  const std::int32_t next = GetI32(KFRECBUF);
  // A link out of the file, or a chain longer than its count (a cycle),
  // means the free list cannot be trusted.
  const bool last = DATF.NUMBERFREE == 1;
  if (last ? next != -1 : (next < 1 || next >= DATF.NUMREC || next == head)) {
    KFDAMAGED(DATF, head);
  }
  R = head;
  DATF.FIRSTFREE = next;
  --DATF.NUMBERFREE;
}

void AddRec(DATAFILE& DATF, std::int32_t& R, const void* BUFFER) {
  KFDEBUGIN("AddRec");
  NEWREC(DATF, R);
  PutRec(DATF, R, BUFFER);
  KFDEBUGOUT();
}

void DeleteRec(DATAFILE& DATF, std::int32_t R) {
  KFDEBUGIN("DeleteRec");
  // The bytes after the link are cleared rather than left as whatever the
  // shared buffer held, which depends on the page cache's history.
  std::memset(KFRECBUF, 0, std::min<std::size_t>(DATF.F.recsize, KFRECBUFSIZE));
  PutI32(KFRECBUF, DATF.FIRSTFREE);
  PutRec(DATF, R, KFRECBUF);
  DATF.FIRSTFREE = R;
  ++DATF.NUMBERFREE;
  KFDEBUGOUT();
}

}  // namespace keyfile
