// Data files: fixed-size records addressed by 32-bit numbers, record 0 the
// file header, freed records on a last-in first-out free list.
// Byte layout: doc/file-formats.md.
#ifndef KEYFILE_DATA_FILE_H_
#define KEYFILE_DATA_FILE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "keyfile/engine.h"
#include "keyfile/status.h"
#include "platform/env.h"

namespace keyfile {

// The file binding: the open handle, the record size and the name the file
// was opened under (for the fatal-error report).
struct FileBinding {
  std::unique_ptr<platform::File> handle;
  std::uint16_t recsize = 0;
  std::string name;
};

struct DATAFILE {
  FileBinding F;
  std::int32_t FIRSTFREE = 0;
  std::int32_t NUMBERFREE = 0;
  std::int32_t INT1 = 0;
  std::uint16_t ITEMSIZE = 0;
  std::int32_t NUMREC = 0;
  // The engine the file works in, which outlives it: the default one unless
  // a dataset binds the file to its own. Kept when the file is made or
  // opened anew.
  Engine* engine = &DefaultEngine();
};

void MakeFile(DATAFILE& DATF, const FILENAME& FNAME, std::uint16_t RECLEN);
void OpenFile(DATAFILE& DATF, const FILENAME& FNAME, std::uint16_t RECLEN);
// The same with the file opened in mode (kRead for a file only read).
void OpenFile(DATAFILE& DATF, const FILENAME& FNAME, std::uint16_t RECLEN, platform::OpenMode mode);
void CloseFile(DATAFILE& DATF);
void FlushFile(DATAFILE& DATF);
void GetRec(DATAFILE& DATF, std::int32_t R, void* BUFFER);
void PutRec(DATAFILE& DATF, std::int32_t R, const void* BUFFER);
void AddRec(DATAFILE& DATF, std::int32_t& R, const void* BUFFER);
void DeleteRec(DATAFILE& DATF, std::int32_t R);

// If the KFSTATUS of DATF's engine is not 0, the fatal path naming DATF's
// file and record R.
void KFIOCHECK(DATAFILE& DATF, std::int32_t R);

}  // namespace keyfile

#endif  // KEYFILE_DATA_FILE_H_
