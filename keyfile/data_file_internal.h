// Record-level internals shared by data files and index files.
#ifndef KEYFILE_DATA_FILE_INTERNAL_H_
#define KEYFILE_DATA_FILE_INTERNAL_H_

#include <cstddef>
#include <cstdint>

#include "keyfile/data_file.h"
#include "keyfile/little_endian.h"

namespace keyfile {

// The size of an engine's record buffer.
inline constexpr std::size_t kRecordBufferSize = 1610;

// Allocates a record number without writing the record: the head of the
// free list, or a new one at the end of the file.
void NEWREC(DATAFILE& DATF, std::int32_t& R);
// Creates the fresh header of a just-created file (descriptor zero-filled).
void WRITEHEADER(DATAFILE& DATF, std::uint16_t RECLEN);
// Loads record 0 into the in-memory header and counts the records.
void READHEADER(DATAFILE& DATF);
void PUTFILEHEADER(DATAFILE& DATF);

// The damage code for a file: index files have records larger than any data
// file may.
std::uint16_t DamageCode(const DATAFILE& file);
// Ends through the fatal path reporting file as damaged at that record.
[[noreturn]] void FatalDamage(DATAFILE& file, std::int32_t record);
// Checks the loaded header's free list against the file's length.
void CheckHeader(DATAFILE& file);

}  // namespace keyfile

#endif  // KEYFILE_DATA_FILE_INTERNAL_H_
