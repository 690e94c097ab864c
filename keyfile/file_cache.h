// A bounded cache of a dataset file's bytes in memory, between the engine and
// the file, so that a record or page read again costs no file access.
#ifndef KEYFILE_FILE_CACHE_H_
#define KEYFILE_FILE_CACHE_H_

#include <cstddef>
#include <memory>

#include "platform/env.h"

namespace keyfile {

// Returns a file that reads through a cache of file's bytes, in blocks of
// kFileCacheBlock, at most capacity bytes of them (the least recently used
// block giving way). Writes go to file at once and into the cached blocks;
// the cache holds nothing that file does not. Null stays null.
inline constexpr std::size_t kFileCacheBlock = 4096;
inline constexpr std::size_t kFileCacheCapacity = std::size_t{8} << 20;

std::unique_ptr<platform::File> CacheFile(std::unique_ptr<platform::File> file,
                                          std::size_t capacity = kFileCacheCapacity);

}  // namespace keyfile

#endif  // KEYFILE_FILE_CACHE_H_
