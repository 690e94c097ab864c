/*
 * Turns a count record into its 46 stored bytes and back, one field at a time, so the stored form
 * does not depend on how FILEDBREC lies in memory. Encoding, decoding and the key reader each
 * spell out the byte offsets, so a layout change must be made in all of them.
 */
#include "common/count_record.h"

#include <cstring>

#include "keyfile/little_endian.h"

namespace common {

const MONTHS CALMONTH = {
    platform::PString<3>("   "), platform::PString<3>("Jan"), platform::PString<3>("Feb"),
    platform::PString<3>("Mar"), platform::PString<3>("Apr"), platform::PString<3>("May"),
    platform::PString<3>("Jun"), platform::PString<3>("Jul"), platform::PString<3>("Aug"),
    platform::PString<3>("Sep"), platform::PString<3>("Oct"), platform::PString<3>("Nov"),
    platform::PString<3>("Dec"), platform::PString<3>("   "),
};

namespace {

// Writes a string field: its length byte, its characters, then zero bytes up
// to the field's capacity (the bytes past the length carry no meaning; zeros
// keep the file's bytes independent of what the buffer held before).
template <std::size_t N>
void PutString(std::uint8_t* p, const platform::PString<N>& s) {
  // A len above N would read past s.chars, so it is cut before both the length byte and the copy
  // use it.
  const std::size_t len = std::min<std::size_t>(s.len, N);
  p[0] = static_cast<std::uint8_t>(len);
  std::memset(p + 1, 0, N);
  if (len != 0) {
    std::memcpy(p + 1, s.chars, len);
  }
}

template <std::size_t N>
void GetString(const std::uint8_t* p, platform::PString<N>* s) {
  const std::size_t len = std::min<std::size_t>(p[0], N);
  s->len = static_cast<std::uint8_t>(len);
  std::memset(s->chars, 0, N);
  if (len != 0) {
    std::memcpy(s->chars, p + 1, len);
  }
}

}  // namespace

// A string takes its capacity plus one length byte: FILENAME starts at 4 and takes 13, so
// FIRSTDOWNLOAD starts at 17; DATEUPDATE starts at 37, takes 9 and ends the record at 46.
FileDbRecBytes EncodeFileDbRec(const FILEDBREC& rec) {
  FileDbRecBytes b{};
  keyfile::Put32(&b[0], static_cast<std::uint32_t>(rec.RECSTATUS));
  PutString(&b[4], rec.FILENAME);
  PutString(&b[17], rec.FIRSTDOWNLOAD);
  PutString(&b[26], rec.LASTDOWNLOAD);
  keyfile::Put16(&b[35], static_cast<std::uint16_t>(rec.DLCOUNT));
  PutString(&b[37], rec.DATEUPDATE);
  return b;
}

FILEDBREC DecodeFileDbRec(const std::uint8_t* bytes) {
  FILEDBREC rec;
  rec.RECSTATUS = static_cast<std::int32_t>(keyfile::Get32(bytes));
  GetString(bytes + 4, &rec.FILENAME);
  GetString(bytes + 17, &rec.FIRSTDOWNLOAD);
  GetString(bytes + 26, &rec.LASTDOWNLOAD);
  rec.DLCOUNT = static_cast<std::int16_t>(keyfile::Get16(bytes + 35));
  GetString(bytes + 37, &rec.DATEUPDATE);
  return rec;
}

// The key is a view into bytes and lasts only as long as they do. On false, *key keeps its earlier
// value.
bool FileDbRecKey(const std::uint8_t* bytes, std::string_view* key) {
  constexpr std::size_t kNameAt = 4;
  const std::size_t len = bytes[kNameAt];
  if (len > FILENAMEKEY::kCapacity) {
    return false;
  }
  *key = std::string_view(reinterpret_cast<const char*>(bytes + kNameAt + 1), len);
  return true;
}

}  // namespace common
