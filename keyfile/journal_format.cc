/*
 * Turns journal entries into checksummed segments and back. SegmentPayload's methods append a type
 * byte and then the entry's fields; EncodeSegment puts a header in front of the collected payload
 * and has SealSegment compute both checksums. DecodeJournal walks the chain the other way,
 * checking a segment's header and payload before DecodeEntries parses the entries through a
 * bounds-checked Reader. The field order is written out separately on each side, so a change to
 * one needs the same change to the other.
 */
#include "keyfile/journal_format.h"

#include <array>
#include <cstring>
#include <limits>
#include <utility>

#include "keyfile/crc32.h"
#include "keyfile/little_endian.h"

namespace keyfile {
namespace {

constexpr std::array<std::uint8_t, 8> kMagic = {'K', 'V', 'X', 'J', 'N', 'L', 0x0D, 0x1A};
constexpr std::uint16_t kVersion = 2;
constexpr std::size_t kMaxNameLength = 4096;
// Offsets in a segment header of what sealing fills in.
constexpr std::size_t kLengthAt = 16;
constexpr std::size_t kPayloadCrcAt = 20;
// The header checksum covers the 24 bytes before it, the payload checksum among them, so it ties
// header and payload together.
constexpr std::size_t kHeaderCrcAt = 24;

// The length goes into 16 bits, and Reader::Name accepts only 1 to kMaxNameLength bytes, so a name
// must keep to that range to be readable again.
void AppendName(std::string& out, const std::string& name) {
  Append16(out, static_cast<std::uint16_t>(name.size()));
  out.append(name);
}

// Reads the fields of untrusted journal bytes; every read is bounds-checked
// and a failed one leaves the reader failed.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  bool done() const { return pos_ == data_.size(); }
  bool U8(std::uint8_t* v) {
    std::uint64_t x = 0;
    if (!Uint(1, &x)) {
      return false;
    }
    *v = static_cast<std::uint8_t>(x);
    return true;
  }
  bool U16(std::uint16_t* v) {
    std::uint64_t x = 0;
    if (!Uint(2, &x)) {
      return false;
    }
    *v = static_cast<std::uint16_t>(x);
    return true;
  }
  bool U32(std::uint32_t* v) {
    std::uint64_t x = 0;
    if (!Uint(4, &x)) {
      return false;
    }
    *v = static_cast<std::uint32_t>(x);
    return true;
  }
  bool U64(std::uint64_t* v) { return Uint(8, v); }
  bool Bytes(std::size_t n, std::string_view* out) {
    // pos_ never passes the end, so the subtraction cannot wrap; pos_ + n could, for a huge n.
    if (data_.size() - pos_ < n) {
      return false;
    }
    *out = data_.substr(pos_, n);
    pos_ += n;
    return true;
  }
  bool Name(std::string* out) {
    std::uint16_t n = 0;
    std::string_view bytes;
    if (!U16(&n) || n == 0 || n > kMaxNameLength || !Bytes(n, &bytes)) {
      return false;
    }
    out->assign(bytes);
    return true;
  }

 private:
  bool Uint(std::size_t width, std::uint64_t* v) {
    if (data_.size() - pos_ < width) {
      return false;
    }
    *v = GetLittleEndian(data_.data() + pos_, width);
    pos_ += width;
    return true;
  }

  std::string_view data_;
  std::size_t pos_ = 0;
};

// Appends to entries as it goes, so after a false return those parsed before the bad one are still
// there. An empty payload is valid and adds nothing.
bool DecodeEntries(std::string_view payload, std::vector<JournalEntry>* entries) {
  Reader r(payload);
  while (!r.done()) {
    std::uint8_t type = 0;
    if (!r.U8(&type)) {
      return false;
    }
    JournalEntry e;
    switch (type) {
      case kFileState: {
        std::uint8_t existed = 0;
        if (!r.Name(&e.name) || !r.U8(&existed) || existed > 1 || !r.U64(&e.length)) {
          return false;
        }
        e.existed = existed == 1;
        break;
      }
      case kSaved: {
        std::uint32_t count = 0;
        std::string_view bytes;
        if (!r.Name(&e.name) || !r.U64(&e.offset) || !r.U32(&count) || !r.Bytes(count, &bytes)) {
          return false;
        }
        // The end of the saved range must fit in 64 bits. With a count of 1, an offset of 2^64 - 2
        // passes and 2^64 - 1 is refused.
        if (e.offset > std::numeric_limits<std::uint64_t>::max() - count) {
          return false;
        }
        e.bytes.assign(bytes);
        break;
      }
      case kRename:
        if (!r.Name(&e.name) || !r.Name(&e.to)) {
          return false;
        }
        break;
      case kCheck: {
        std::uint8_t existed = 0;
        if (!r.Name(&e.name) || !r.U8(&existed) || existed > 1 || !r.U64(&e.length) ||
            !r.U32(&e.crc)) {
          return false;
        }
        e.existed = existed == 1;
        break;
      }
      default:
        return false;
    }
    e.type = static_cast<JournalEntryType>(type);
    entries->push_back(std::move(e));
  }
  return true;
}

}  // namespace

void SegmentPayload::FileState(const std::string& name, bool existed, std::uint64_t length) {
  Append8(bytes_, kFileState);
  AppendName(bytes_, name);
  Append8(bytes_, existed ? 1 : 0);
  Append64(bytes_, length);
}

void SegmentPayload::Saved(const std::string& name, std::uint64_t offset, std::string_view bytes) {
  Append8(bytes_, kSaved);
  AppendName(bytes_, name);
  Append64(bytes_, offset);
  Append32(bytes_, static_cast<std::uint32_t>(bytes.size()));
  bytes_.append(bytes);
}

void SegmentPayload::Check(const std::string& name, bool existed, std::uint64_t length,
                           std::uint32_t crc) {
  Append8(bytes_, kCheck);
  AppendName(bytes_, name);
  Append8(bytes_, existed ? 1 : 0);
  Append64(bytes_, length);
  Append32(bytes_, crc);
}

void SegmentPayload::Rename(const std::string& from, const std::string& to) {
  Append8(bytes_, kRename);
  AppendName(bytes_, from);
  AppendName(bytes_, to);
}

std::string EncodeSegment(std::uint32_t number, std::string_view payload) {
  std::string out;
  out.reserve(kSegmentHeaderSize + payload.size());
  out.append(reinterpret_cast<const char*>(kMagic.data()), kMagic.size());
  Append16(out, kVersion);
  Append16(out, 0);
  Append32(out, number);
  Append32(out, static_cast<std::uint32_t>(payload.size()));
  Append32(out, 0);  // the checksums, filled in by sealing
  Append32(out, 0);
  out.append(payload);
  // Sealing reads the payload length back from the header, so it has to come after the fields and
  // the payload are in place.
  SealSegment(out);
  return out;
}

std::size_t SealSegment(std::span<char> bytes) {
  if (bytes.size() < kSegmentHeaderSize) {
    return 0;
  }
  const std::uint32_t length = Get32(bytes.data() + kLengthAt);
  if (bytes.size() - kSegmentHeaderSize < length) {
    return 0;
  }
  const std::string_view all(bytes.data(), bytes.size());
  Put32(bytes.data() + kPayloadCrcAt, Crc32(all.substr(kSegmentHeaderSize, length)));
  // Must follow the payload checksum, which is among the bytes summed here.
  Put32(bytes.data() + kHeaderCrcAt, Crc32(all.substr(0, kHeaderCrcAt)));
  return kSegmentHeaderSize + length;
}

// A true return also covers a chain that ends early or holds no segment at all: a torn tail is
// simply left out. The count restarts at 0, but entries are added to what the vector already
// holds.
bool DecodeJournal(std::string_view data, std::vector<JournalEntry>* entries, int* segments) {
  *segments = 0;
  std::size_t pos = 0;
  for (std::uint32_t number = 1;; ++number) {
    if (data.size() - pos < kSegmentHeaderSize) {
      return true;
    }
    const std::string_view header = data.substr(pos, kSegmentHeaderSize);
    Reader r(header);
    std::string_view magic;
    std::uint16_t version = 0;
    std::uint16_t zero = 0;
    std::uint32_t seq = 0;
    std::uint32_t length = 0;
    std::uint32_t payload_crc = 0;
    std::uint32_t header_crc = 0;
    // These results can go unchecked: the fields add up to exactly the 28 bytes of the header.
    r.Bytes(kMagic.size(), &magic);
    r.U16(&version);
    r.U16(&zero);
    r.U32(&seq);
    r.U32(&length);
    r.U32(&payload_crc);
    r.U32(&header_crc);
    if (std::memcmp(magic.data(), kMagic.data(), kMagic.size()) != 0 || zero != 0 ||
        seq != number || header_crc != Crc32(header.substr(0, kHeaderCrcAt))) {
      return true;
    }
    // Looked at only after the header checksum has matched, so a damaged version field ends the
    // chain instead of refusing the whole journal.
    if (version != kVersion) {
      return false;  // a whole segment of another layout: not ours to obey
    }
    // With 100 bytes left and a length of 80, only 72 follow the header, so the segment is
    // incomplete and the chain ends before it.
    if (data.size() - pos - kSegmentHeaderSize < length) {
      return true;
    }
    const std::string_view payload = data.substr(pos + kSegmentHeaderSize, length);
    if (Crc32(payload) != payload_crc) {
      return true;
    }
    if (!DecodeEntries(payload, entries)) {
      return false;
    }
    ++*segments;
    pos += kSegmentHeaderSize + length;
  }
}

}  // namespace keyfile
