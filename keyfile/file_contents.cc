/*
 * Reads exact byte ranges and, on top of them, checksums a file's first bytes, so a file shorter
 * than expected gives an error, not a checksum of less.
 */
#include "keyfile/file_contents.h"

#include <algorithm>

#include "keyfile/crc32.h"
#include "platform/error_codes.h"

namespace keyfile {
namespace {

// Files are read this much at a time to take their checksum.
constexpr std::size_t kCheckChunk = 1 << 16;

}  // namespace

int ReadExactly(platform::File& f, std::uint64_t offset, std::size_t n, std::string* out) {
  out->resize(n);
  std::size_t got = 0;
  const int rc = f.ReadAt(offset, out->data(), n, &got);
  if (rc != 0) {
    return rc;
  }
  // ReadAt can return 0 with fewer bytes, as at the file's end.
  if (got != n) {
    return platform::kDiskReadError;
  }
  return 0;
}

int FileCrc(platform::File& f, std::uint64_t length, std::uint32_t* crc) {
  *crc = 0;
  std::string chunk;
  for (std::uint64_t at = 0; at < length; at += kCheckChunk) {
    // For a length of 70000 this gives 65536, then 4464; the checksum carries over between chunks.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kCheckChunk, length - at));
    if (const int rc = ReadExactly(f, at, n, &chunk); rc != 0) {
      return rc;
    }
    *crc = Crc32(chunk, *crc);
  }
  return 0;
}

}  // namespace keyfile
