// The writes to one journaled file that are held in memory until the next
// spill: disjoint byte ranges by offset, over the file as it stands.
#ifndef KEYFILE_PENDING_WRITES_H_
#define KEYFILE_PENDING_WRITES_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "platform/env.h"

namespace keyfile {

class PendingWrites {
 public:
  using Ranges = std::map<std::uint64_t, std::string>;

  bool empty() const { return ranges_.empty(); }
  // The bytes held, all ranges together.
  std::size_t bytes() const { return bytes_; }
  const Ranges& ranges() const { return ranges_; }
  void Clear();

  // The file's length once the writes land on a file of real_size bytes.
  std::uint64_t LogicalSize(std::uint64_t real_size) const;

  // Reads what the file will hold once the writes land: its bytes under
  // them (zeros in a hole past its end), up to that length. real holds
  // real_size bytes.
  int Read(platform::File& real, std::uint64_t real_size, std::uint64_t offset, void* buf,
           std::size_t n, std::size_t* got) const;

  // Holds a write of n > 0 bytes; offset + n must not overflow.
  void Write(std::uint64_t offset, const void* buf, std::size_t n);

 private:
  Ranges ranges_;
  std::size_t bytes_ = 0;
};

}  // namespace keyfile

#endif  // KEYFILE_PENDING_WRITES_H_
