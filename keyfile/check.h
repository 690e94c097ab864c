// A structural checker for an index file and its data file, read from disk
// independently of the engine's in-memory state, so that it can examine files
// after the program that wrote them has ended, damaged ones included.
// Byte layouts: doc/file-formats.md.
#ifndef KEYFILE_CHECK_H_
#define KEYFILE_CHECK_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace keyfile {

struct CheckOptions {
  // Expected key length of the index; 0 = derive it from the stored record size.
  std::uint8_t keyl = 0;
  // Expected record size of the data file; 0 = take it from its header.
  std::uint16_t reclen = 0;
  // The index was made with duplicate keys allowed: entries are then ordered
  // by key and data reference, and a record may be referenced more than once.
  bool duplicates = false;
  // The files were last flushed or closed by the engine, so every record is
  // accounted for: live + free + header == records in the file.
  bool closed_cleanly = true;
  // Where given: the key a record of the data file is filed under, taken
  // from its bytes (which stay alive while the key is used); false when they
  // hold no sound key. Every record the index refers to must then carry the
  // key that refers to it.
  bool (*key_of)(const std::uint8_t* record, std::string_view* key) = nullptr;
  // Whether the check's buffers (the index image, the data window) are kept
  // for the next check on this thread, up to about 1 MB: a run that checks
  // once gives them back at once instead.
  bool keep_buffers = true;
};

struct CheckResult {
  // One line per fault found; empty when the files are sound.
  std::vector<std::string> problems;
  std::int64_t keys = 0;           // entries reached in the tree
  int height = 0;                  // levels of the tree, 0 when empty
  std::int64_t pages = 0;          // live pages reached from the root
  std::int64_t free_pages = 0;     // pages on the index free list
  std::int64_t index_records = 0;  // whole records in the index file, header included
  std::int64_t data_records = 0;   // whole records in the data file, header included
  std::int64_t free_records = 0;   // records on the data free list
  // Where the first problem lies: the data file, else the index file; and
  // the record (page) that shows it, 0 for a header or the file as a whole.
  bool fault_in_data = false;
  std::int64_t fault_record = 0;

  bool sound() const { return problems.empty(); }
  // The problems, one per line, for test failure messages.
  std::string Describe() const;
};

// Checks the index file alone (data references only for being positive).
CheckResult CheckIndexFile(const std::string& index_name, const CheckOptions& options);

// Checks the data file alone: its header, its free list and its length.
CheckResult CheckDataFile(const std::string& data_name, const CheckOptions& options);

// Checks the index file, the data file, and every data reference against the
// data file: in range, not freed and, without duplicates, referenced once.
CheckResult CheckDataset(const std::string& data_name, const std::string& index_name,
                         const CheckOptions& options);

}  // namespace keyfile

#endif  // KEYFILE_CHECK_H_
