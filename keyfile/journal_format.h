// The journal file's bytes: a chain of checksummed segments, each holding a
// run of entries (a file's checksum or state at the start, bytes saved from
// it, a rename). A segment that does not check out ends the chain. Layout:
// doc/file-formats.md, section 9.
#ifndef KEYFILE_JOURNAL_FORMAT_H_
#define KEYFILE_JOURNAL_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace keyfile {

inline constexpr std::size_t kSegmentHeaderSize = 28;

enum JournalEntryType : std::uint8_t { kFileState = 1, kSaved = 2, kRename = 3, kCheck = 4 };

// One entry, as decoded.
struct JournalEntry {
  JournalEntryType type = kFileState;
  std::string name;  // the file; for a rename the old name
  std::string to;    // rename only: the new name
  bool existed = false;
  std::uint64_t length = 0;
  std::uint64_t offset = 0;
  std::uint32_t crc = 0;  // check only
  std::string bytes;
};

// The entries of one segment, encoded in the order they are added.
class SegmentPayload {
 public:
  void FileState(const std::string& name, bool existed, std::uint64_t length);
  void Saved(const std::string& name, std::uint64_t offset, std::string_view bytes);
  void Check(const std::string& name, bool existed, std::uint64_t length, std::uint32_t crc);
  void Rename(const std::string& from, const std::string& to);
  bool empty() const { return bytes_.empty(); }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Segment number (1 for the first of a journal) with payload, checksummed.
std::string EncodeSegment(std::uint32_t number, std::string_view payload);

// Gives the segment at the start of bytes both checksums, taking its payload
// length from its header as it stands. Returns the segment's whole size, or
// 0 (nothing changed) when its header or payload does not fit in bytes.
std::size_t SealSegment(std::span<char> bytes);

// Splits untrusted journal bytes into the entries of their complete
// segments, counting those. Returns false when the journal is not ours to
// obey: a segment checks out but has another version or entries that do
// not parse.
bool DecodeJournal(std::string_view data, std::vector<JournalEntry>* entries, int* segments);

}  // namespace keyfile

#endif  // KEYFILE_JOURNAL_FORMAT_H_
