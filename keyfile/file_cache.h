// A bounded cache of a dataset file's bytes in memory, between the engine and
// the file, so that a record or page read again costs no file access.
#ifndef KEYFILE_FILE_CACHE_H_
#define KEYFILE_FILE_CACHE_H_

#include <cstddef>
#include <memory>

#include "platform/env.h"

namespace keyfile {

// Returns a file that reads and writes through a cache of file's bytes, in
// blocks of kFileCacheBlock, at most capacity bytes of them (a block not
// read lately giving way). Writes stay in the cached blocks until Sync,
// Close, Truncate or Size, or until their block gives way, and reach file
// then, in file order; a write that would leave a hole goes at once. Reads
// see every write. Null stays null.
inline constexpr std::size_t kFileCacheBlock = 4096;
inline constexpr std::size_t kFileCacheCapacity = std::size_t{8} << 20;

// The capacity CacheFile gives by default; for tests, 0 restores
// kFileCacheCapacity.
std::size_t DefaultFileCacheCapacity();
void SetDefaultFileCacheCapacity(std::size_t bytes);

std::unique_ptr<platform::File> CacheFile(std::unique_ptr<platform::File> file,
                                          std::size_t capacity = DefaultFileCacheCapacity());

}  // namespace keyfile

#endif  // KEYFILE_FILE_CACHE_H_
