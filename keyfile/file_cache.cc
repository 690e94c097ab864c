#include "keyfile/file_cache.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "platform/error_codes.h"

namespace keyfile {

namespace {

// Bytes past this are never cached (a file of 4 GB); a damaged record
// number must not make the table of blocks huge.
constexpr std::uint64_t kMaxCached = std::uint64_t{1} << 32;
// The most one write of a run of changed blocks carries, so that writing
// out never holds more than this beside the cache.
constexpr std::size_t kMaxRun = std::size_t{64} << 10;

std::size_t g_capacity = kFileCacheCapacity;

}  // namespace

std::size_t DefaultFileCacheCapacity() {
  return g_capacity;
}

void SetDefaultFileCacheCapacity(std::size_t bytes) {
  g_capacity = bytes == 0 ? kFileCacheCapacity : bytes;
}

BlockCache::BlockCache(platform::File* real, std::uint64_t size, std::size_t capacity,
                       CacheShape shape, Spill spill)
    : real_(real),
      shape_(std::move(shape)),
      unit_(std::max<std::size_t>(1, shape_.unit)),
      unit_shift_(std::has_single_bit(unit_) ? std::countr_zero(unit_) : -1),
      buffer_(std::max<std::size_t>(unit_, shape_.decoded_size)),
      scratch_(shape_.decoded_size != 0 ? std::make_unique<std::uint8_t[]>(unit_) : nullptr),
      max_units_(kMaxCached / unit_),
      max_blocks_(std::max<std::size_t>(1, capacity / buffer_)),
      spill_(std::move(spill)),
      size_(size),
      file_size_(size) {}

int BlockCache::Read(std::uint64_t offset, void* buf, std::size_t n, std::size_t* got) {
  *got = 0;
  if (broken_) {
    return real_->ReadAt(offset, buf, n, got);
  }
  auto* out = static_cast<char*>(buf);
  while (n > 0 && offset < size_) {
    const std::uint64_t b = BlockOf(offset);
    if (b >= max_units_) {
      std::size_t rest = 0;
      const int rc = real_->ReadAt(offset, out, n, &rest);
      *got += rest;
      return rc;
    }
    Block* blk = nullptr;
    if (const int rc = Get(b, &blk); rc != 0) {
      return rc;
    }
    const auto in = static_cast<std::size_t>(offset - b * unit_);
    if (in >= blk->valid) {
      break;
    }
    EnsureBytes(*blk);
    const std::size_t take = std::min(n, blk->valid - in);
    std::memcpy(out, blk->data.get() + in, take);
    out += take;
    offset += take;
    n -= take;
    *got += take;
  }
  return 0;
}

void BlockCache::WillRead(std::uint64_t offset, std::size_t n) {
#if defined(__GNUC__)
  const std::uint64_t b = BlockOf(offset);
  if (broken_ || n == 0 || b >= where_.size() || where_[b] < 0) {
    return;
  }
  const Block& blk = blocks_[static_cast<std::size_t>(where_[b])];
  const auto in = static_cast<std::size_t>(offset - b * unit_);
  if (in < blk.valid) {
    __builtin_prefetch(blk.data.get() + in);
    __builtin_prefetch(blk.data.get() + std::min(in + n - 1, blk.valid - 1));
  }
#else
  (void)offset;
  (void)n;
#endif
}

int BlockCache::Write(std::uint64_t offset, const void* buf, std::size_t n) {
  if (broken_) {
    return real_->WriteAt(offset, buf, n);
  }
  if (n == 0) {
    return 0;
  }
  const std::uint64_t end = offset + n;
  if (end > max_units_ * unit_) {
    return platform::kDiskWriteError;  // past any file the engine addresses
  }
  Grow(end);
  const auto* in = static_cast<const char*>(buf);
  for (std::uint64_t b = BlockOf(offset); b * unit_ < end; ++b) {
    Block* blk = nullptr;
    if (const int rc = Get(b, &blk); rc != 0) {
      return rc;
    }
    const std::uint64_t lo = std::max(offset, b * unit_);
    const std::uint64_t hi = std::min(end, (b + 1) * unit_);
    const auto from = static_cast<std::size_t>(lo - b * unit_);
    const auto to = static_cast<std::size_t>(hi - b * unit_);
    EnsureBytes(*blk);
    char* at = blk->data.get() + from;
    const char* bytes = in + (lo - offset);
    if (hi <= file_size_ && blk->genuine && std::memcmp(at, bytes, to - from) == 0) {
      continue;  // a record written back unchanged
    }
    std::memcpy(at, bytes, to - from);
    if (blk->dirty_from == blk->dirty_to) {
      blk->dirty_from = from;
      blk->dirty_to = to;
      ++dirty_blocks_;
    } else {
      blk->dirty_from = std::min(blk->dirty_from, from);
      blk->dirty_to = std::max(blk->dirty_to, to);
    }
  }
  return 0;
}

int BlockCache::ForEachDirtyRun(
    const std::function<int(std::uint64_t, std::uint64_t)>& visit) const {
  std::uint64_t run_at = 0;
  std::uint64_t run_len = 0;
  for (std::size_t b = 0; b < where_.size(); ++b) {
    if (where_[b] < 0) {
      continue;
    }
    const Block& blk = blocks_[static_cast<std::size_t>(where_[b])];
    if (blk.dirty_from == blk.dirty_to) {
      continue;
    }
    const std::uint64_t at = b * unit_ + blk.dirty_from;
    if (run_len != 0 && run_at + run_len == at) {
      run_len += blk.dirty_to - blk.dirty_from;
      continue;
    }
    if (run_len != 0) {
      if (const int rc = visit(run_at, run_len); rc != 0) {
        return rc;
      }
    }
    run_at = at;
    run_len = blk.dirty_to - blk.dirty_from;
  }
  return run_len != 0 ? visit(run_at, run_len) : 0;
}

int BlockCache::WriteDirty(bool* wrote) {
  if (wrote != nullptr) {
    *wrote = false;
  }
  if (dirty_blocks_ == 0) {
    return 0;
  }
  std::string run;
  std::uint64_t run_at = 0;
  std::vector<Block*> in_run;
  auto flush = [&]() {
    if (run.empty()) {
      return 0;
    }
    if (const int rc = real_->WriteAt(run_at, run.data(), run.size()); rc != 0) {
      return rc;
    }
    file_size_ = std::max<std::uint64_t>(file_size_, run_at + run.size());
    for (Block* blk : in_run) {
      // The file holds the changed bytes now; the rest are as genuine as
      // they were.
      blk->genuine = blk->genuine || (blk->dirty_from == 0 && blk->dirty_to >= blk->valid);
      MarkClean(*blk);
    }
    if (wrote != nullptr) {
      *wrote = true;
    }
    run.clear();
    in_run.clear();
    return 0;
  };
  for (std::size_t b = 0; b < where_.size(); ++b) {
    if (where_[b] < 0) {
      continue;
    }
    Block& blk = blocks_[static_cast<std::size_t>(where_[b])];
    if (blk.dirty_from == blk.dirty_to) {
      continue;
    }
    const std::uint64_t at = b * unit_ + blk.dirty_from;
    if (!run.empty() && run.size() < kMaxRun) {
      BridgeGap(run_at + run.size(), at, &run);
    }
    if (!run.empty() && (run_at + run.size() != at || run.size() >= kMaxRun)) {
      if (const int rc = flush(); rc != 0) {
        Break();
        return rc;
      }
    }
    if (run.empty()) {
      run_at = at;
    }
    if (blk.decoded) {
      // Encoded on the way out; the block keeps its decoded form.
      shape_.encode(blk.data.get(), scratch_.get());
      run.append(reinterpret_cast<const char*>(scratch_.get()) + blk.dirty_from,
                 blk.dirty_to - blk.dirty_from);
    } else {
      run.append(blk.data.get() + blk.dirty_from, blk.dirty_to - blk.dirty_from);
    }
    in_run.push_back(&blk);
  }
  if (const int rc = flush(); rc != 0) {
    Break();
    return rc;
  }
  return 0;
}

// Appends to run the bytes [from, to) when every one of them is cached and
// the gap is short: a run rewritten with what the file holds in between
// costs one write in place of two.
void BlockCache::BridgeGap(std::uint64_t from, std::uint64_t to, std::string* run) {
  constexpr std::uint64_t kGap = 16 * 1024;
  if (to <= from || to - from > kGap || to > file_size_) {
    return;
  }
  for (std::uint64_t at = from; at < to;) {
    const std::uint64_t b = at / unit_;
    if (b >= where_.size() || where_[b] < 0) {
      return;
    }
    const Block& blk = blocks_[static_cast<std::size_t>(where_[b])];
    const std::uint64_t end = std::min(to, (b + 1) * unit_);
    if (end - b * unit_ > blk.valid || blk.decoded || !blk.genuine) {
      return;
    }
    at = end;
  }
  for (std::uint64_t at = from; at < to;) {
    const std::uint64_t b = at / unit_;
    Block& blk = blocks_[static_cast<std::size_t>(where_[b])];
    const std::uint64_t end = std::min(to, (b + 1) * unit_);
    run->append(blk.data.get() + (at - b * unit_), static_cast<std::size_t>(end - at));
    at = end;
  }
}

void BlockCache::Truncated(std::uint64_t size, bool ok) {
  if (!ok) {
    Break();
    return;
  }
  // Growing leaves a hole after the old last block, shrinking cuts blocks.
  DropFrom(std::min(size, size_) / unit_, where_.size());
  size_ = size;
  file_size_ = size;
}

// The file's length grows to size: the cached part of the block the old end
// was in reads as zeros up to the new end.
void BlockCache::Grow(std::uint64_t size) {
  if (size <= size_) {
    return;
  }
  const std::uint64_t b = size_ / unit_;
  if (b < where_.size() && where_[b] >= 0) {
    Block& blk = blocks_[static_cast<std::size_t>(where_[b])];
    const auto valid = static_cast<std::size_t>(std::min<std::uint64_t>(unit_, size - b * unit_));
    EnsureBytes(blk);
    std::memset(blk.data.get() + blk.valid, 0, valid - blk.valid);
    blk.valid = valid;
  }
  size_ = size;
}

// The cached block b, read from the file when absent; past what the file
// holds it reads as zeros up to the length its changes give it. A file
// found shorter than it was gives a short block, and so a short read.
int BlockCache::Get(std::uint64_t b, Block** out, bool fill) {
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
    blk.data = std::make_unique<char[]>(buffer_);
  }
  const std::uint64_t at = b * unit_;
  auto valid =
      static_cast<std::size_t>(std::min<std::uint64_t>(unit_, size_ - std::min(size_, at)));
  const auto held = static_cast<std::size_t>(
      std::min<std::uint64_t>(valid, file_size_ - std::min(file_size_, at)));
  std::size_t got = 0;
  if (fill) {
    if (const int rc = real_->ReadAt(at, blk.data.get(), held, &got); rc != 0) {
      return rc;
    }
    if (got < held) {
      valid = got;
    }
    std::memset(blk.data.get() + got, 0, valid - got);
  }
  if (where_.size() <= b) {
    where_.resize(static_cast<std::size_t>(b + 1), -1);
  }
  blk.index = b;
  blk.valid = valid;
  blk.dirty_from = blk.dirty_to = 0;
  blk.used = true;
  blk.live = true;
  blk.decoded = false;
  blk.genuine = fill;
  where_[b] = static_cast<std::int32_t>(slot);
  *out = &blk;
  return 0;
}

// A slot for a new block: an unused one, else the clock's choice; a changed
// one is written out first, by the spill (a failure sets *error).
std::size_t BlockCache::FreeSlot(int* error) {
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
    if (blk.dirty_from != blk.dirty_to) {
      // Changed blocks stay while a quarter of the cache is clean, so that
      // a spill writes many of them at once, each changed page once.
      if (dirty_blocks_ * 4 < blocks_.size() * 3) {
        continue;
      }
      if (const int rc = spill_(); rc != 0) {
        *error = rc;
        return at;
      }
      if (blk.dirty_from != blk.dirty_to) {
        *error = platform::kDiskWriteError;  // the spill left it changed
        return at;
      }
    }
    Drop(blk.index);
    return at;
  }
}

const void* BlockCache::FindDecoded(std::uint64_t u) {
  if (u >= where_.size() || where_[u] < 0) {
    return nullptr;
  }
  Block& blk = blocks_[static_cast<std::size_t>(where_[u])];
  if (!blk.decoded) {
    return nullptr;
  }
  blk.used = true;
  return blk.data.get();
}

void BlockCache::KeepDecoded(std::uint64_t u, const void* decoded) {
  if (!decodes() || broken_ || u >= where_.size() || where_[u] < 0) {
    return;
  }
  Block& blk = blocks_[static_cast<std::size_t>(where_[u])];
  // Only bytes as the file holds them are given up for their decoded form.
  if (blk.decoded || !blk.genuine || blk.dirty_from != blk.dirty_to || blk.valid != unit_) {
    return;
  }
  std::memcpy(blk.data.get(), decoded, shape_.decoded_size);
  blk.decoded = true;
}

int BlockCache::PutDecoded(std::uint64_t u, const void* decoded) {
  if (broken_ || !decodes() || u >= max_units_) {
    return platform::kDiskWriteError;
  }
  Grow((u + 1) * unit_);
  Block* blk = nullptr;
  // The whole block is replaced: what the file holds there need not be read.
  if (const int rc = Get(u, &blk, false); rc != 0) {
    return rc;
  }
  std::memcpy(blk->data.get(), decoded, shape_.decoded_size);
  blk->decoded = true;
  if (blk->dirty_from == blk->dirty_to) {
    ++dirty_blocks_;
  }
  blk->dirty_from = 0;
  blk->dirty_to = blk->valid;
  return 0;
}

// A block in its decoded form, about to be read or written as bytes, gets
// them back by encoding. Where it is not changed as a whole, they may differ
// from the file's where they mean nothing, so they are not genuine.
void BlockCache::EnsureBytes(Block& blk) {
  if (blk.decoded) {
    shape_.encode(blk.data.get(), scratch_.get());
    std::memcpy(blk.data.get(), scratch_.get(), unit_);
    blk.decoded = false;
    blk.genuine = blk.dirty_from == 0 && blk.dirty_to >= blk.valid;
  }
}

void BlockCache::MarkClean(Block& blk) {
  if (blk.dirty_from != blk.dirty_to) {
    blk.dirty_from = blk.dirty_to = 0;
    --dirty_blocks_;
  }
}

void BlockCache::Drop(std::uint64_t b) {
  if (b >= where_.size() || where_[b] < 0) {
    return;
  }
  Block& blk = blocks_[static_cast<std::size_t>(where_[b])];
  MarkClean(blk);
  blk.live = false;
  blk.decoded = false;
  where_[b] = -1;
}

void BlockCache::DropFrom(std::uint64_t first, std::uint64_t last) {
  last = std::min<std::uint64_t>(last, where_.size());
  for (std::uint64_t b = first; b < last; ++b) {
    Drop(b);
  }
}

// What the file holds is unknown now: nothing more is cached.
void BlockCache::Break() {
  DropFrom(0, where_.size());
  broken_ = true;
}

namespace {

class CachedFile final : public CachedFileBase {
 public:
  CachedFile(std::unique_ptr<platform::File> real, std::size_t capacity, CacheShape shape)
      : real_(std::move(real)),
        cache_(real_.get(), 0, capacity, std::move(shape), [this] { return cache_.WriteDirty(); }) {
    std::uint64_t size = 0;
    if (real_->Size(&size) != 0) {
      cache_.Truncated(0, false);  // reads go straight through
    } else {
      cache_.Truncated(size, true);
    }
  }

  int ReadAt(std::uint64_t offset, void* buf, std::size_t n, std::size_t* got) override {
    return cache_.Read(offset, buf, n, got);
  }
  void WillRead(std::uint64_t offset, std::size_t n) override { cache_.WillRead(offset, n); }
  int WriteAt(std::uint64_t offset, const void* buf, std::size_t n) override {
    if (n > std::numeric_limits<std::uint64_t>::max() - offset) {
      return real_->WriteAt(offset, buf, n);
    }
    return cache_.Write(offset, buf, n);
  }
  int Sync() override {
    if (const int rc = cache_.WriteDirty(); rc != 0) {
      return rc;
    }
    return real_->Sync();
  }
  int Truncate(std::uint64_t size) override {
    if (const int rc = cache_.WriteDirty(); rc != 0) {
      return rc;
    }
    const int rc = real_->Truncate(size);
    if (!cache_.broken()) {
      cache_.Truncated(size, rc == 0);
    }
    return rc;
  }
  int Size(std::uint64_t* size) override {
    if (cache_.broken()) {
      return real_->Size(size);
    }
    *size = cache_.size();
    return 0;
  }
  int Close() override {
    const int dirty = cache_.WriteDirty();
    cache_.Truncated(0, false);
    const int rc = real_->Close();
    return dirty != 0 ? dirty : rc;
  }
  const std::string& Name() const override { return real_->Name(); }
  BlockCache* cache() override { return cache_.broken() ? nullptr : &cache_; }

 private:
  std::unique_ptr<platform::File> real_;
  BlockCache cache_;
};

}  // namespace

std::unique_ptr<platform::File> CacheFile(std::unique_ptr<platform::File> file,
                                          std::size_t capacity, CacheShape shape) {
  if (!file) {
    return file;
  }
  const std::size_t bytes = shape.capacity != 0 ? shape.capacity : capacity;
  return std::make_unique<CachedFile>(std::move(file), bytes, std::move(shape));
}

}  // namespace keyfile
