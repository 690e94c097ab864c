// A structural checker for an index file and its data file, read from disk
// independently of the engine's in-memory state, so that it can examine files
// after the program that wrote them has ended, damaged ones included.
// Byte layouts: doc/file-formats.md.
#ifndef KEYFILE_CHECK_H_
#define KEYFILE_CHECK_H_

#include <cstdint>
#include <string>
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

  bool sound() const { return problems.empty(); }
  // The problems, one per line, for test failure messages.
  std::string Describe() const;
};

// Checks the index file alone (data references only for being positive).
CheckResult CheckIndexFile(const std::string& index_name, const CheckOptions& options);

// Checks the index file, the data file, and every data reference against the
// data file: in range, not freed and, without duplicates, referenced once.
CheckResult CheckDataset(const std::string& data_name, const std::string& index_name,
                         const CheckOptions& options);

}  // namespace keyfile

#endif  // KEYFILE_CHECK_H_
