#include "keyfile/file_cache.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace keyfile {

namespace {

constexpr std::uint64_t kBlock = kFileCacheBlock;
// Blocks past this are never cached (a file of 4 GB); a damaged record
// number must not make the table of blocks huge.
constexpr std::uint64_t kMaxBlocks = std::uint64_t{1} << 20;

class CachedFile final : public platform::File {
 public:
  CachedFile(std::unique_ptr<platform::File> real, std::size_t capacity)
      : real_(std::move(real)), max_blocks_(std::max<std::size_t>(1, capacity / kBlock)) {
    if (real_->Size(&size_) != 0) {
      size_ = 0;
      broken_ = true;  // reads go straight through
    }
  }

  int ReadAt(std::uint64_t offset, void* buf, std::size_t n, std::size_t* got) override {
    *got = 0;
    if (broken_) {
      return real_->ReadAt(offset, buf, n, got);
    }
    auto* out = static_cast<char*>(buf);
    while (n > 0 && offset < size_) {
      const std::uint64_t b = offset / kBlock;
      if (b >= kMaxBlocks) {
        std::size_t rest = 0;
        const int rc = real_->ReadAt(offset, out, n, &rest);
        *got += rest;
        return rc;
      }
      Block* blk = nullptr;
      if (const int rc = Get(b, &blk); rc != 0) {
        return rc;
      }
      const auto in = static_cast<std::size_t>(offset - b * kBlock);
      if (in >= blk->valid) {
        break;
      }
      const std::size_t take = std::min(n, blk->valid - in);
      std::memcpy(out, blk->data.get() + in, take);
      out += take;
      offset += take;
      n -= take;
      *got += take;
    }
    return 0;
  }

  void WillRead(std::uint64_t offset, std::size_t n) override {
#if defined(__GNUC__)
    const std::uint64_t b = offset / kBlock;
    if (broken_ || n == 0 || b >= where_.size() || where_[b] < 0) {
      return;
    }
    const Block& blk = blocks_[static_cast<std::size_t>(where_[b])];
    const auto in = static_cast<std::size_t>(offset - b * kBlock);
    if (in < blk.valid) {
      __builtin_prefetch(blk.data.get() + in);
      __builtin_prefetch(blk.data.get() + std::min(in + n - 1, blk.valid - 1));
    }
#else
    (void)offset;
    (void)n;
#endif
  }

  int WriteAt(std::uint64_t offset, const void* buf, std::size_t n) override {
    if (broken_ || n == 0 || n > std::numeric_limits<std::uint64_t>::max() - offset) {
      return real_->WriteAt(offset, buf, n);
    }
    const std::uint64_t end = offset + n;
    // A write that would leave a hole, or reaches past what is ever cached,
    // goes to the file at once, after what waits to be written.
    if (offset > size_ || end > kMaxBlocks * kBlock) {
      if (const int rc = WriteDirty(); rc != 0) {
        return rc;
      }
      return WriteThrough(offset, buf, n);
    }
    const auto* in = static_cast<const char*>(buf);
    for (std::uint64_t b = offset / kBlock; b * kBlock < end; ++b) {
      Block* blk = nullptr;
      if (const int rc = Get(b, &blk); rc != 0) {
        return rc;
      }
      const std::uint64_t lo = std::max(offset, b * kBlock);
      const std::uint64_t hi = std::min(end, (b + 1) * kBlock);
      const auto from = static_cast<std::size_t>(lo - b * kBlock);
      const auto to = static_cast<std::size_t>(hi - b * kBlock);
      std::memcpy(blk->data.get() + from, in + (lo - offset), to - from);
      blk->valid = std::max(blk->valid, to);
      if (blk->dirty_from == blk->dirty_to) {
        blk->dirty_from = from;
        blk->dirty_to = to;
      } else {
        blk->dirty_from = std::min(blk->dirty_from, from);
        blk->dirty_to = std::max(blk->dirty_to, to);
      }
    }
    size_ = std::max(size_, end);
    return 0;
  }

  int Sync() override {
    if (const int rc = WriteDirty(); rc != 0) {
      return rc;
    }
    return real_->Sync();
  }

  int Truncate(std::uint64_t size) override {
    if (const int rc = WriteDirty(); rc != 0) {
      return rc;
    }
    const int rc = real_->Truncate(size);
    if (broken_) {
      return rc;
    }
    if (rc != 0) {
      DropFrom(0, where_.size());
      broken_ = real_->Size(&size_) != 0;
      return rc;
    }
    // Growing leaves a hole after the old last block, shrinking cuts blocks.
    DropFrom(std::min(size, size_) / kBlock, where_.size());
    size_ = size;
    return 0;
  }

  int Size(std::uint64_t* size) override {
    if (const int rc = WriteDirty(); rc != 0) {
      return rc;
    }
    return real_->Size(size);
  }

  int Close() override {
    const int dirty = WriteDirty();
    DropFrom(0, where_.size());
    broken_ = true;
    const int rc = real_->Close();
    return dirty != 0 ? dirty : rc;
  }

  const std::string& Name() const override {
    return real_->Name();
  }

 private:
  // Straight to the file, the cached blocks following; nothing is dirty.
  int WriteThrough(std::uint64_t offset, const void* buf, std::size_t n) {
    const int rc = real_->WriteAt(offset, buf, n);
    if (rc != 0) {
      // What the file holds there now is unknown: forget it.
      DropFrom(offset / kBlock, (offset + n - 1) / kBlock + 1);
      return rc;
    }
    const std::uint64_t end = offset + n;
    if (end > size_) {
      // A write past the end leaves a hole after the old last block.
      if (offset > size_ && size_ % kBlock != 0) {
        Drop(size_ / kBlock);
      }
      size_ = end;
    }
    const auto* in = static_cast<const char*>(buf);
    for (std::uint64_t b = offset / kBlock; b * kBlock < end && b < where_.size(); ++b) {
      const std::int32_t slot = where_[b];
      if (slot < 0) {
        continue;
      }
      Block& blk = blocks_[static_cast<std::size_t>(slot)];
      const std::uint64_t lo = std::max(offset, b * kBlock);
      const std::uint64_t hi = std::min(end, (b + 1) * kBlock);
      const auto from = static_cast<std::size_t>(lo - b * kBlock);
      const auto to = static_cast<std::size_t>(hi - b * kBlock);
      if (from > blk.valid) {
        Drop(b);  // would leave a gap inside the block
        continue;
      }
      std::memcpy(blk.data.get() + from, in + (lo - offset), to - from);
      blk.valid = std::max(blk.valid, to);
    }
    return 0;
  }

  struct Block {
    std::unique_ptr<char[]> data;
    std::uint64_t index = 0;
    std::size_t valid = 0;  // bytes of the block the file holds or will
    // Bytes [dirty_from, dirty_to) are written here and not yet to the file.
    std::size_t dirty_from = 0;
    std::size_t dirty_to = 0;
    bool used = false;  // for the clock: read since the hand passed
    bool live = false;
  };

  // Writes out what block blk holds for the file and the file does not.
  int WriteBlock(Block& blk) {
    if (blk.dirty_from == blk.dirty_to) {
      return 0;
    }
    const int rc = real_->WriteAt(blk.index * kBlock + blk.dirty_from,
                                  blk.data.get() + blk.dirty_from, blk.dirty_to - blk.dirty_from);
    if (rc == 0) {
      blk.dirty_from = blk.dirty_to = 0;
    }
    return rc;
  }

  // Every block's unwritten bytes, in file order. After a failure the file's
  // bytes are unknown: nothing more is cached.
  int WriteDirty() {
    for (std::size_t b = 0; b < where_.size(); ++b) {
      if (where_[b] < 0) {
        continue;
      }
      if (const int rc = WriteBlock(blocks_[static_cast<std::size_t>(where_[b])]); rc != 0) {
        DropFrom(0, where_.size());
        broken_ = true;
        return rc;
      }
    }
    return 0;
  }

  // The cached block b, read from the file when absent.
  int Get(std::uint64_t b, Block** out) {
    if (b < where_.size() && where_[b] >= 0) {
      Block& blk = blocks_[static_cast<std::size_t>(where_[b])];
      blk.used = true;
      *out = &blk;
      return 0;
    }
    int error = 0;
    const std::size_t slot = FreeSlot(&error);
    if (error != 0) {
      return error;
    }
    Block& blk = blocks_[slot];
    if (!blk.data) {
      blk.data = std::make_unique<char[]>(kBlock);
    }
    std::size_t got = 0;
    if (const int rc = real_->ReadAt(b * kBlock, blk.data.get(), kBlock, &got); rc != 0) {
      return rc;
    }
    if (where_.size() <= b) {
      where_.resize(static_cast<std::size_t>(b + 1), -1);
    }
    blk.index = b;
    blk.valid = got;
    blk.dirty_from = blk.dirty_to = 0;
    blk.used = true;
    blk.live = true;
    where_[b] = static_cast<std::int32_t>(slot);
    *out = &blk;
    return 0;
  }

  // A slot for a new block: an unused one, else the clock's choice, its
  // unwritten bytes written out first (a failure sets *error).
  std::size_t FreeSlot(int* error) {
    if (blocks_.size() < max_blocks_) {
      blocks_.emplace_back();
      return blocks_.size() - 1;
    }
    for (;;) {
      Block& blk = blocks_[hand_];
      const std::size_t at = hand_;
      hand_ = (hand_ + 1) % blocks_.size();
      if (!blk.live) {
        return at;
      }
      if (blk.used) {
        blk.used = false;
        continue;
      }
      if (const int rc = WriteBlock(blk); rc != 0) {
        *error = rc;
        return at;
      }
      Drop(blk.index);
      return at;
    }
  }

  void Drop(std::uint64_t b) {
    if (b >= where_.size() || where_[b] < 0) {
      return;
    }
    blocks_[static_cast<std::size_t>(where_[b])].live = false;
    where_[b] = -1;
  }

  void DropFrom(std::uint64_t first, std::uint64_t last) {
    last = std::min<std::uint64_t>(last, where_.size());
    for (std::uint64_t b = first; b < last; ++b) {
      Drop(b);
    }
  }

  std::unique_ptr<platform::File> real_;
  std::size_t max_blocks_;
  std::uint64_t size_ = 0;
  bool broken_ = false;
  std::vector<Block> blocks_;
  std::vector<std::int32_t> where_;  // by block number: its slot, or -1
  std::size_t hand_ = 0;
};

}  // namespace

namespace {
std::size_t g_capacity = kFileCacheCapacity;
}  // namespace

std::size_t DefaultFileCacheCapacity() {
  return g_capacity;
}

void SetDefaultFileCacheCapacity(std::size_t bytes) {
  g_capacity = bytes == 0 ? kFileCacheCapacity : bytes;
}

std::unique_ptr<platform::File> CacheFile(std::unique_ptr<platform::File> file,
                                          std::size_t capacity) {
  if (!file) {
    return file;
  }
  return std::make_unique<CachedFile>(std::move(file), capacity);
}

}  // namespace keyfile
