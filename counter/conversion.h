// Taking a count file of the older flat format (39-byte records, no index)
// over into a new count database.
#ifndef COUNTER_CONVERSION_H_
#define COUNTER_CONVERSION_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/count_record.h"
#include "counter/refusal.h"

namespace korvanex {

struct RunState;
struct Settings;

inline constexpr std::size_t kStatRecSize = 39;

// One record of the older file.
struct STATREC {
  common::FILENAMEKEY FILENAME;
  common::STR9 FIRSTDATE;
  common::STR9 LASTDATE;
  platform::PString<5> READCOUNT;
  // The byte at offset 1, which marks a record not to take over when "0".
  char first_char = 0;
};

// Field by field; length bytes above a field's capacity are clamped.
STATREC DecodeStatRec(const std::uint8_t* bytes);

// The count of a READCOUNT text: 0 unless it has two characters or more;
// then each non-blank character is a decimal digit (code minus 48), and the
// count stops at the ends of the signed 16-bit range instead of wrapping.
std::int16_t CountOfReadCount(std::string_view text);

// Renames the data file to OLDDATA.DAT, creates the new database under the
// configured names as run.COUNTS and stores every old record in it. When the
// file cannot be converted (OLDDATA.DAT exists, the file cannot be opened or
// renamed, or its length is not a whole number of records), returns why in
// one line before anything is renamed or created; when the new database
// cannot be created, why, once the old file was put back if it could be.
[[nodiscard]] Refusal LOADSTATS(const Settings& settings, RunState& run);

}  // namespace korvanex

#endif  // COUNTER_CONVERSION_H_
