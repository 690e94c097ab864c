/*
 * Holds writes in memory over a real file and reads the two as one. Ranges are kept disjoint and
 * sorted by offset, with bytes_ the sum of their sizes. Because of that, the last range alone
 * tells where pending data ends, and a search has to look back by one range at most.
 */
#include "keyfile/pending_writes.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

namespace keyfile {

void PendingWrites::Clear() {
  ranges_.clear();
  bytes_ = 0;
}

std::uint64_t PendingWrites::LogicalSize(std::uint64_t real_size) const {
  if (ranges_.empty()) {
    return real_size;
  }
  const auto& last = *ranges_.rbegin();
  return std::max(real_size, last.first + last.second.size());
}

int PendingWrites::Read(platform::File& real, std::uint64_t real_size, std::uint64_t off, void* buf,
                        std::size_t n, std::size_t* got) const {
  *got = 0;
  if (ranges_.empty()) {
    return real.ReadAt(off, buf, n, got);
  }
  if (auto it = ranges_.upper_bound(off); it != ranges_.begin()) {
    --it;
    // Compares by subtraction, so no sum can overflow. For a range of 50 bytes at 100, a read of
    // 20 at 120 has 20 <= 50 and 20 <= 30, and is served without touching the real file.
    if (off - it->first <= it->second.size() && n <= it->second.size() - (off - it->first)) {
      // Wholly inside one pending range.
      std::memcpy(buf, it->second.data() + (off - it->first), n);
      *got = n;
      return 0;
    }
  }
  const std::uint64_t logical = LogicalSize(real_size);
  if (n == 0 || off >= logical) {
    return 0;
  }
  const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(n, logical - off));
  auto* out = static_cast<char*>(buf);
  std::size_t real_got = 0;
  if (off < real_size) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(m, real_size - off));
    if (const int rc = real.ReadAt(off, out, want, &real_got); rc != 0) {
      return rc;
    }
  }
  if (real_got < m) {
    // Zeros go in before the pending bytes are laid over them. With 100 real bytes and a 50-byte
    // range at 300, a read of 400 at 0 returns 350 bytes, of which 100 to 299 are zeros.
    std::memset(out + real_got, 0, m - real_got);
  }
  const std::uint64_t end = off + m;
  // The range before off may reach into the read; if it ends too early, the lo >= hi test passes
  // over it.
  auto it = ranges_.upper_bound(off);
  if (it != ranges_.begin()) {
    --it;
  }
  for (; it != ranges_.end() && it->first < end; ++it) {
    const std::uint64_t lo = std::max(off, it->first);
    const std::uint64_t hi = std::min<std::uint64_t>(end, it->first + it->second.size());
    if (lo >= hi) {
      continue;
    }
    std::memcpy(out + (lo - off), it->second.data() + (lo - it->first), hi - lo);
  }
  *got = m;
  return 0;
}

void PendingWrites::Write(std::uint64_t off, const void* buf, std::size_t n) {
  const auto* in = static_cast<const char*>(buf);
  const std::uint64_t end = off + n;
  auto it = ranges_.upper_bound(off);
  // A range that ends exactly at off is not stepped back to, which leaves it for the append case
  // below.
  if (it != ranges_.begin() && std::prev(it)->first + std::prev(it)->second.size() > off) {
    --it;
  }
  if (it != ranges_.end() && it->first <= off && it->first + it->second.size() >= end) {
    // The usual case: a record or page written again, inside what is
    // pending already.
    std::memcpy(it->second.data() + (off - it->first), in, n);
  } else if ((it == ranges_.end() || it->first >= end) && it != ranges_.begin() &&
             std::prev(it)->first + std::prev(it)->second.size() == off) {
    // Records appended one after another grow one pending range.
    std::prev(it)->second.append(in, n);
    bytes_ += n;
  } else {
    // The write and the ranges it reaches become one range. The first of
    // them, when it starts the merged range, grows in place rather than
    // being copied anew.
    std::uint64_t lo = off;
    std::uint64_t hi = end;
    // With ranges 100 to 149 and 180 to 219, a write of 50 bytes at 140 gives lo = 100 and hi =
    // 220. One range of 120 bytes replaces both, and bytes_ goes from 90 to 120.
    for (auto j = it; j != ranges_.end() && j->first < end; ++j) {
      lo = std::min(lo, j->first);
      hi = std::max<std::uint64_t>(hi, j->first + j->second.size());
    }
    std::string merged;
    if (it != ranges_.end() && it->first == lo) {
      bytes_ -= it->second.size();
      merged = std::move(it->second);
      it = ranges_.erase(it);
    }
    merged.resize(static_cast<std::size_t>(hi - lo), '\0');
    while (it != ranges_.end() && it->first < end) {
      std::memcpy(merged.data() + (it->first - lo), it->second.data(), it->second.size());
      bytes_ -= it->second.size();
      it = ranges_.erase(it);
    }
    // Copied last, so that the new bytes win over the older ones they overlap.
    std::memcpy(merged.data() + (off - lo), in, n);
    bytes_ += merged.size();
    ranges_.emplace_hint(it, lo, std::move(merged));
  }
}

}  // namespace keyfile
