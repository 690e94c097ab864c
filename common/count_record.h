// The vocabulary both programs share: the count record, its key, the date
// strings, the month table and the default file names.
// Byte layout of the record: doc/file-formats.md.
#ifndef COMMON_COUNT_RECORD_H_
#define COMMON_COUNT_RECORD_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/pstring.h"

namespace common {

using STR8 = platform::PString<8>;
using STR9 = platform::PString<9>;
using FILENAMEKEY = platform::PString<12>;
using MONTHS = std::array<platform::PString<3>, 14>;

// Index 0 and 13 are three blanks; 1..12 "Jan".."Dec".
extern const MONTHS CALMONTH;

struct FILEDBREC {
  std::int32_t RECSTATUS = 0;
  FILENAMEKEY FILENAME;
  STR8 FIRSTDOWNLOAD;
  STR8 LASTDOWNLOAD;
  std::int16_t DLCOUNT = 0;
  STR8 DATEUPDATE;
};

inline constexpr std::size_t kFileDbRecSize = 46;
using FileDbRecBytes = std::array<std::uint8_t, kFileDbRecSize>;

// Field by field, little-endian. Decode accepts any bytes: a length byte
// above a field's capacity is clamped to it.
FileDbRecBytes EncodeFileDbRec(const FILEDBREC& rec);
FILEDBREC DecodeFileDbRec(const std::uint8_t* bytes);

// The key a count record is filed under: its FILENAME, read from the
// record's bytes in place. False when the length byte exceeds 12, so that
// the bytes hold no sound key.
bool FileDbRecKey(const std::uint8_t* bytes, std::string_view* key);

inline constexpr char kDefaultDataFile[] = "FILENBR.DAT";
inline constexpr char kDefaultIndexFile[] = "FILENBR.IDX";
inline constexpr char kDefaultReportFile[] = "FILENBR.RPT";
inline constexpr char kOldDataFile[] = "OLDDATA.DAT";

}  // namespace common

#endif  // COMMON_COUNT_RECORD_H_
