// The one cache of a dataset file's bytes in memory, between the engine and
// the file, so that a record or page read again costs no file access and a
// change reaches the file once, however often it was made.
#ifndef KEYFILE_FILE_CACHE_H_
#define KEYFILE_FILE_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"

namespace keyfile {

inline constexpr std::size_t kFileCacheBlock = 4096;
inline constexpr std::size_t kFileCacheCapacity = std::size_t{8} << 20;

// The capacity caches get by default; for tests, 0 restores
// kFileCacheCapacity.
std::size_t DefaultFileCacheCapacity();
void SetDefaultFileCacheCapacity(std::size_t bytes);

// What a cache's blocks are: their size (an index file's record, so that a
// block is one page; else kFileCacheBlock), and optionally a decoded form a
// block may hold instead of its bytes (an unpacked page), of decoded_size
// bytes, trivially copyable, turned into the block's bytes by encode.
struct CacheShape {
  std::size_t capacity = 0;  // bytes; 0: the default of whoever makes the cache
  std::size_t unit = kFileCacheBlock;
  std::size_t decoded_size = 0;
  std::function<void(const void* decoded, std::uint8_t* bytes)> encode;
};

// Blocks of shape.unit bytes of one file, at most capacity bytes of them
// (a block not read lately giving way), each with the range of it changed
// since it was last written out. Writes stay in the blocks until WriteDirty;
// a write past the end leaves a hole that reads as zeros. Reads see every
// write. The cache never writes by itself: when a changed block has to give
// way, it calls spill, which must write every changed block out (through
// WriteDirty, once what guards the file allows it) or fail.
class BlockCache {
 public:
  using Spill = std::function<int()>;

  // Over real (not owned, which outlives the cache), of size bytes.
  BlockCache(platform::File* real, std::uint64_t size, std::size_t capacity, CacheShape shape,
             Spill spill);
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;

  // The file's length once the changes are written.
  std::uint64_t size() const { return size_; }
  // What the file itself holds, as far as the cache wrote it or found it.
  std::uint64_t file_size() const { return file_size_; }
  // The bytes of the changed blocks, whole blocks counted.
  std::size_t dirty_bytes() const { return dirty_blocks_ * unit_; }
  // Whether blocks may hold a decoded form (in place of their bytes).
  bool decodes() const { return shape_.decoded_size != 0; }
  // After a failed write-out nothing is cached: reads and writes go straight
  // to the file.
  bool broken() const { return broken_; }

  int Read(std::uint64_t offset, void* buf, std::size_t n, std::size_t* got);
  // A write that changes nothing costs nothing. offset + n must not
  // overflow.
  int Write(std::uint64_t offset, const void* buf, std::size_t n);
  void WillRead(std::uint64_t offset, std::size_t n);

  // The decoded form block u holds, or null.
  const void* FindDecoded(std::uint64_t u);
  // Gives block u, when cached, the decoded form of the bytes it holds.
  void KeepDecoded(std::uint64_t u, const void* decoded);
  // Replaces the whole of block u by decoded, as a change; the file grows
  // to hold it when shorter.
  int PutDecoded(std::uint64_t u, const void* decoded);

  // Calls visit(offset, length) for each run of changed bytes, in file
  // order, stopping at the first that does not return 0.
  int ForEachDirtyRun(const std::function<int(std::uint64_t, std::uint64_t)>& visit) const;

  // Writes every changed run to the file in file order, a run of adjacent
  // blocks in one write (of at most a bounded size), and marks it clean.
  // *wrote tells whether anything was written. A failure leaves the cache
  // broken.
  int WriteDirty(bool* wrote = nullptr);

  // The file was cut or grown to size by its owner, with nothing changed
  // pending; ok false when that failed, so its bytes are unknown.
  void Truncated(std::uint64_t size, bool ok);

 private:
  struct Block {
    std::unique_ptr<char[]> data;
    std::uint64_t index = 0;
    std::size_t valid = 0;  // bytes of the block below the file's length
    // Bytes [dirty_from, dirty_to) are changed here and not yet in the file.
    std::size_t dirty_from = 0;
    std::size_t dirty_to = 0;
    bool used = false;  // for the clock: read since the hand passed
    bool live = false;
    // data holds the decoded form in place of the bytes, in one buffer.
    bool decoded = false;
    // The bytes outside the changed range are the file's own, not bytes
    // encoded again from a decoded form (which may differ where they mean
    // nothing), so that they may be compared with or written over it.
    bool genuine = false;
  };

  std::uint64_t BlockOf(std::uint64_t offset) const {
    return unit_shift_ >= 0 ? offset >> unit_shift_ : offset / unit_;
  }
  int Get(std::uint64_t b, Block** out, bool fill = true);
  void EnsureBytes(Block& blk);
  void BridgeGap(std::uint64_t from, std::uint64_t to, std::string* run);
  std::size_t FreeSlot(int* error);
  void Grow(std::uint64_t size);
  void MarkClean(Block& blk);
  void Drop(std::uint64_t b);
  void DropFrom(std::uint64_t first, std::uint64_t last);
  void Break();

  platform::File* real_;
  CacheShape shape_;
  std::uint64_t unit_;
  // log2 of unit_ when it is a power of two, else -1: a read finds its block
  // by a shift, not a division, in the data file's 4 KB blocks.
  int unit_shift_;
  std::size_t buffer_;                       // a block's buffer: the larger of its two forms
  std::unique_ptr<std::uint8_t[]> scratch_;  // a block encoded
  std::uint64_t max_units_;                  // blocks past this are never cached
  std::size_t max_blocks_;
  Spill spill_;
  std::uint64_t size_ = 0;
  std::uint64_t file_size_ = 0;  // what the file itself holds
  bool broken_ = false;
  std::size_t dirty_blocks_ = 0;
  std::vector<Block> blocks_;
  std::vector<std::int32_t> where_;  // by block number: its slot, or -1
  std::size_t hand_ = 0;
};

// A file read and written through a BlockCache, which callers that know the
// shape of its blocks may use directly; null when the file is not open.
class CachedFileBase : public platform::File {
 public:
  virtual BlockCache* cache() = 0;
};

// Returns a file that reads and writes through a BlockCache of file's bytes
// of capacity bytes, for a file no journal guards: a changed block that gives
// way is written at once, and Sync, Close and Truncate write every change
// first. Size writes nothing. Null stays null.
std::unique_ptr<platform::File> CacheFile(std::unique_ptr<platform::File> file,
                                          std::size_t capacity = DefaultFileCacheCapacity(),
                                          CacheShape shape = {});

}  // namespace keyfile

#endif  // KEYFILE_FILE_CACHE_H_
