#include "keyfile/journal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "platform/error_codes.h"

namespace keyfile {
namespace {

using platform::Env;
using platform::File;
using platform::OpenMode;

constexpr std::array<std::uint8_t, 8> kMagic = {'K', 'V', 'X', 'J', 'N', 'L', 0x0D, 0x1A};
constexpr std::uint16_t kVersion = 2;
constexpr std::size_t kSegmentHeaderSize = 28;
constexpr std::size_t kMaxNameLength = 4096;
// Whole-file saves are cut into entries of this size.
constexpr std::uint64_t kSaveChunk = 1 << 16;
// A journal larger than this was not written by us.
constexpr std::uint64_t kMaxJournalSize = std::uint64_t{1} << 32;

enum EntryType : std::uint8_t { kFileState = 1, kSaved = 2, kRename = 3, kCheck = 4 };

// Files are read this much at a time to take their checksum.
constexpr std::size_t kCheckChunk = 1 << 16;
// A dataset file larger than this is not ours to roll back in memory.
constexpr std::uint64_t kMaxFileSize = std::uint64_t{1} << 31;

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) {
      c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    table[i] = c;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

void PutU8(std::string& out, std::uint8_t v) {
  out.push_back(static_cast<char>(v));
}
void PutU16(std::string& out, std::uint16_t v) {
  for (int i = 0; i < 2; ++i) {
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
}
void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
}
void PutU64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) {
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
}
void PutName(std::string& out, const std::string& name) {
  PutU16(out, static_cast<std::uint16_t>(name.size()));
  out.append(name);
}

// Reads the fields of untrusted journal bytes; every read is bounds-checked
// and a failed one leaves the reader failed.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  bool done() const { return pos_ == data_.size(); }
  bool U8(std::uint8_t* v) {
    std::uint64_t x = 0;
    if (!Uint(1, &x)) {
      return false;
    }
    *v = static_cast<std::uint8_t>(x);
    return true;
  }
  bool U16(std::uint16_t* v) {
    std::uint64_t x = 0;
    if (!Uint(2, &x)) {
      return false;
    }
    *v = static_cast<std::uint16_t>(x);
    return true;
  }
  bool U32(std::uint32_t* v) {
    std::uint64_t x = 0;
    if (!Uint(4, &x)) {
      return false;
    }
    *v = static_cast<std::uint32_t>(x);
    return true;
  }
  bool U64(std::uint64_t* v) { return Uint(8, v); }
  bool Bytes(std::size_t n, std::string_view* out) {
    if (data_.size() - pos_ < n) {
      return false;
    }
    *out = data_.substr(pos_, n);
    pos_ += n;
    return true;
  }
  bool Name(std::string* out) {
    std::uint16_t n = 0;
    std::string_view bytes;
    if (!U16(&n) || n == 0 || n > kMaxNameLength || !Bytes(n, &bytes)) {
      return false;
    }
    out->assign(bytes);
    return true;
  }

 private:
  bool Uint(int width, std::uint64_t* v) {
    if (data_.size() - pos_ < static_cast<std::size_t>(width)) {
      return false;
    }
    std::uint64_t x = 0;
    for (int i = 0; i < width; ++i) {
      x |= std::uint64_t{static_cast<std::uint8_t>(data_[pos_ + static_cast<std::size_t>(i)])}
           << (8 * i);
    }
    pos_ += static_cast<std::size_t>(width);
    *v = x;
    return true;
  }

  std::string_view data_;
  std::size_t pos_ = 0;
};

struct Entry {
  EntryType type = kFileState;
  std::string name;  // the file; for a rename the old name
  std::string to;    // rename only: the new name
  bool existed = false;
  std::uint64_t length = 0;
  std::uint64_t offset = 0;
  std::uint32_t crc = 0;  // check only
  std::string bytes;
};

// The entries of one spill, encoded.
class Payload {
 public:
  void FileState(const std::string& name, bool existed, std::uint64_t length) {
    PutU8(bytes_, kFileState);
    PutName(bytes_, name);
    PutU8(bytes_, existed ? 1 : 0);
    PutU64(bytes_, length);
  }
  void Saved(const std::string& name, std::uint64_t offset, std::string_view bytes) {
    PutU8(bytes_, kSaved);
    PutName(bytes_, name);
    PutU64(bytes_, offset);
    PutU32(bytes_, static_cast<std::uint32_t>(bytes.size()));
    bytes_.append(bytes);
  }
  void Check(const std::string& name, bool existed, std::uint64_t length, std::uint32_t crc) {
    PutU8(bytes_, kCheck);
    PutName(bytes_, name);
    PutU8(bytes_, existed ? 1 : 0);
    PutU64(bytes_, length);
    PutU32(bytes_, crc);
  }
  void Rename(const std::string& from, const std::string& to) {
    PutU8(bytes_, kRename);
    PutName(bytes_, from);
    PutName(bytes_, to);
  }
  bool empty() const { return bytes_.empty(); }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

std::string EncodeSegment(std::uint32_t number, const std::string& payload) {
  std::string out;
  out.reserve(kSegmentHeaderSize + payload.size());
  out.append(reinterpret_cast<const char*>(kMagic.data()), kMagic.size());
  PutU16(out, kVersion);
  PutU16(out, 0);
  PutU32(out, number);
  PutU32(out, static_cast<std::uint32_t>(payload.size()));
  PutU32(out, Crc32(payload));
  PutU32(out, Crc32(out));
  out.append(payload);
  return out;
}

bool DecodeEntries(std::string_view payload, std::vector<Entry>* entries) {
  Reader r(payload);
  while (!r.done()) {
    std::uint8_t type = 0;
    if (!r.U8(&type)) {
      return false;
    }
    Entry e;
    switch (type) {
      case kFileState: {
        std::uint8_t existed = 0;
        if (!r.Name(&e.name) || !r.U8(&existed) || existed > 1 || !r.U64(&e.length)) {
          return false;
        }
        e.existed = existed == 1;
        break;
      }
      case kSaved: {
        std::uint32_t count = 0;
        std::string_view bytes;
        if (!r.Name(&e.name) || !r.U64(&e.offset) || !r.U32(&count) || !r.Bytes(count, &bytes)) {
          return false;
        }
        if (e.offset > std::numeric_limits<std::uint64_t>::max() - count) {
          return false;
        }
        e.bytes.assign(bytes);
        break;
      }
      case kRename:
        if (!r.Name(&e.name) || !r.Name(&e.to)) {
          return false;
        }
        break;
      case kCheck: {
        std::uint8_t existed = 0;
        if (!r.Name(&e.name) || !r.U8(&existed) || existed > 1 || !r.U64(&e.length) ||
            !r.U32(&e.crc)) {
          return false;
        }
        e.existed = existed == 1;
        break;
      }
      default:
        return false;
    }
    e.type = static_cast<EntryType>(type);
    entries->push_back(std::move(e));
  }
  return true;
}

// Splits a journal into the entries of its complete segments. Returns false
// when a segment checks out but its entries do not parse.
bool DecodeJournal(std::string_view data, std::vector<Entry>* entries, int* segments) {
  *segments = 0;
  std::size_t pos = 0;
  for (std::uint32_t number = 1;; ++number) {
    if (data.size() - pos < kSegmentHeaderSize) {
      return true;
    }
    const std::string_view header = data.substr(pos, kSegmentHeaderSize);
    Reader r(header);
    std::string_view magic;
    std::uint16_t version = 0;
    std::uint16_t zero = 0;
    std::uint32_t seq = 0;
    std::uint32_t length = 0;
    std::uint32_t payload_crc = 0;
    std::uint32_t header_crc = 0;
    r.Bytes(kMagic.size(), &magic);
    r.U16(&version);
    r.U16(&zero);
    r.U32(&seq);
    r.U32(&length);
    r.U32(&payload_crc);
    r.U32(&header_crc);
    if (std::memcmp(magic.data(), kMagic.data(), kMagic.size()) != 0 || zero != 0 ||
        seq != number || header_crc != Crc32(header.substr(0, 24))) {
      return true;
    }
    if (version != kVersion) {
      return false;  // a whole segment of another layout: not ours to obey
    }
    if (data.size() - pos - kSegmentHeaderSize < length) {
      return true;
    }
    const std::string_view payload = data.substr(pos + kSegmentHeaderSize, length);
    if (Crc32(payload) != payload_crc) {
      return true;
    }
    if (!DecodeEntries(payload, entries)) {
      return false;
    }
    ++*segments;
    pos += kSegmentHeaderSize + length;
  }
}

// Disjoint half-open byte ranges [first, second).
class Ranges {
 public:
  void Clear() { ranges_.clear(); }
  void Add(std::uint64_t lo, std::uint64_t hi) {
    if (lo >= hi) {
      return;
    }
    auto it = ranges_.upper_bound(lo);
    if (it != ranges_.begin() && std::prev(it)->second >= lo) {
      --it;
    }
    while (it != ranges_.end() && it->first <= hi) {
      lo = std::min(lo, it->first);
      hi = std::max(hi, it->second);
      it = ranges_.erase(it);
    }
    ranges_.emplace(lo, hi);
  }
  // The parts of [lo, hi) not covered.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> Gaps(std::uint64_t lo,
                                                            std::uint64_t hi) const {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps;
    auto it = ranges_.upper_bound(lo);
    if (it != ranges_.begin() && std::prev(it)->second > lo) {
      --it;
    }
    std::uint64_t at = lo;
    for (; it != ranges_.end() && it->first < hi && at < hi; ++it) {
      if (it->first > at) {
        gaps.emplace_back(at, it->first);
      }
      at = std::max(at, it->second);
    }
    if (at < hi) {
      gaps.emplace_back(at, hi);
    }
    return gaps;
  }

 private:
  std::map<std::uint64_t, std::uint64_t> ranges_;
};

int ReadExactly(File& f, std::uint64_t offset, std::size_t n, std::string* out) {
  out->resize(n);
  std::size_t got = 0;
  const int rc = f.ReadAt(offset, out->data(), n, &got);
  if (rc != 0) {
    return rc;
  }
  if (got != n) {
    return platform::kDiskReadError;
  }
  return 0;
}

// The checksum of the first length bytes of f.
int FileCrc(File& f, std::uint64_t length, std::uint32_t* crc) {
  *crc = 0;
  std::string chunk;
  for (std::uint64_t at = 0; at < length; at += kCheckChunk) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kCheckChunk, length - at));
    if (const int rc = ReadExactly(f, at, n, &chunk); rc != 0) {
      return rc;
    }
    *crc = Crc32(chunk, *crc);
  }
  return 0;
}

}  // namespace

std::uint32_t Crc32(std::string_view bytes, std::uint32_t crc) {
  crc = ~crc;
  for (const char ch : bytes) {
    crc = kCrcTable[(crc ^ static_cast<std::uint8_t>(ch)) & 0xFF] ^ (crc >> 8);
  }
  return ~crc;
}

std::string JournalName(const std::string& data_name) {
  const auto slash = data_name.find_last_of("/\\");
  const auto dot = data_name.find_last_of('.');
  const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (has_ext ? data_name.substr(0, dot) : data_name) + ".JNL";
}

class Journal::Impl {
 public:
  struct Slot {
    std::string name;
    std::unique_ptr<File> real;
    bool closed = false;  // closed by the engine; the real close waits for Commit
    std::uint64_t generation = 0;
    std::map<std::uint64_t, std::string> pending;  // disjoint, by offset
    std::uint64_t real_size = 0;
    // Since the last commit:
    std::uint64_t orig_len = 0;  // length at the start; bytes past it need no saving
    bool noted = false;          // its starting state is in the journal
    bool checked = false;        // its checksum at the transaction's start is too
    Ranges saved;                // ranges whose starting bytes are in the journal
    bool written = false;
    bool dir_changed = false;  // created or renamed
  };

  Impl(std::string data_name, std::string index_name, std::vector<std::string> targets,
       Options options)
      : targets_(std::move(targets)), jname_(JournalName(data_name)), options_(options) {
    slots_[0].name = std::move(data_name);
    slots_[1].name = std::move(index_name);
  }

  void Shutdown() {
    alive_ = false;
    for (auto& s : slots_) {
      if (s.real) {
        s.real->Close();
      }
      s.real.reset();
      s.pending.clear();
    }
    if (jfile_) {
      jfile_->Close();
    }
    jfile_.reset();
  }

  // Gives up the transaction: pending changes are dropped, and what already
  // reached the files is undone through the journal on disk.
  RecoverResult Rollback() {
    // A journal on disk alone changes nothing: a file written or renamed does.
    bool changed = !renamed_to_.empty();
    for (const auto& s : slots_) {
      changed = changed || s.written || !s.pending.empty();
    }
    Shutdown();
    if (!on_disk_) {
      return {changed ? RecoverResult::kRolledBack : RecoverResult::kNone, 0};
    }
    RecoverResult r = Journal::Recover(slots_[0].name, slots_[1].name, targets_);
    if (r.kind == RecoverResult::kNone || r.kind == RecoverResult::kDiscarded ||
        r.kind == RecoverResult::kRolledBack) {
      r.kind = changed ? RecoverResult::kRolledBack : RecoverResult::kNone;
    }
    if (r.kind == RecoverResult::kRolledBack || r.kind == RecoverResult::kNone) {
      on_disk_ = false;
    }
    return r;
  }

  int Find(const std::string& name) const {
    for (int i = 0; i < 2; ++i) {
      if (slots_[i].name == name) {
        return i;
      }
    }
    return -1;
  }

  // Records, once per transaction and before anything else about the file,
  // what it holds at the start: recovery puts back exactly that or nothing.
  int AddCheck(Slot& s, Payload& p, File* f, bool exists, std::uint64_t length) {
    if (s.checked) {
      return 0;
    }
    std::uint32_t crc = 0;
    if (exists) {
      if (const int rc = FileCrc(*f, length, &crc); rc != 0) {
        return Fail(rc);
      }
    }
    p.Check(s.name, exists, exists ? length : 0, crc);
    s.checked = true;
    return 0;
  }

  int Fail(int rc) {
    if (rc != 0 && error_ == 0) {
      error_ = rc;
    }
    return rc;
  }

  // Appends one segment and puts it on disk; a journal created here also
  // gets its directory entry committed, since the database changes next.
  int Persist(const Payload& p) {
    if (p.empty()) {
      return 0;
    }
    Env* env = platform::GetEnv();
    bool created = false;
    if (!jfile_) {
      if (const int rc = env->Open(jname_, OpenMode::kCreate, &jfile_); rc != 0) {
        jfile_.reset();
        return Fail(rc);
      }
      jlen_ = 0;
      seq_ = 0;
      created = true;
      on_disk_ = true;
    }
    const std::string seg = EncodeSegment(seq_ + 1, p.bytes());
    if (const int rc = jfile_->WriteAt(jlen_, seg.data(), seg.size()); rc != 0) {
      return Fail(rc);
    }
    if (const int rc = jfile_->Sync(); rc != 0) {
      return Fail(rc);
    }
    if (created) {
      if (const int rc = env->SyncDirOf(jname_); rc != 0) {
        return Fail(rc);
      }
    }
    jlen_ += seg.size();
    ++seq_;
    return 0;
  }

  static std::uint64_t LogicalSize(const Slot& s) {
    if (s.pending.empty()) {
      return s.real_size;
    }
    const auto& last = *s.pending.rbegin();
    return std::max(s.real_size, last.first + last.second.size());
  }

  int Read(Slot& s, std::uint64_t off, void* buf, std::size_t n, std::size_t* got) {
    *got = 0;
    if (s.pending.empty()) {
      return s.real->ReadAt(off, buf, n, got);
    }
    if (auto it = s.pending.upper_bound(off); it != s.pending.begin()) {
      --it;
      if (off - it->first <= it->second.size() && n <= it->second.size() - (off - it->first)) {
        // Wholly inside one pending range.
        std::memcpy(buf, it->second.data() + (off - it->first), n);
        *got = n;
        return 0;
      }
    }
    // Compose: the file's bytes (zeros in a hole past its end) under the
    // pending writes, up to the length the file will have.
    const std::uint64_t logical = LogicalSize(s);
    if (n == 0 || off >= logical) {
      return 0;
    }
    const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(n, logical - off));
    auto* out = static_cast<char*>(buf);
    std::size_t real_got = 0;
    if (off < s.real_size) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(m, s.real_size - off));
      if (const int rc = s.real->ReadAt(off, out, want, &real_got); rc != 0) {
        return rc;
      }
    }
    if (real_got < m) {
      std::memset(out + real_got, 0, m - real_got);
    }
    const std::uint64_t end = off + m;
    auto it = s.pending.upper_bound(off);
    if (it != s.pending.begin()) {
      --it;
    }
    for (; it != s.pending.end() && it->first < end; ++it) {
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

  int Write(Slot& s, std::uint64_t off, const void* buf, std::size_t n) {
    if (n == 0) {
      return 0;
    }
    if (n > std::numeric_limits<std::uint64_t>::max() - off) {
      return platform::kDiskWriteError;
    }
    const auto* in = static_cast<const char*>(buf);
    const std::uint64_t end = off + n;
    auto it = s.pending.upper_bound(off);
    if (it != s.pending.begin() && std::prev(it)->first + std::prev(it)->second.size() > off) {
      --it;
    }
    if (it != s.pending.end() && it->first <= off && it->first + it->second.size() >= end) {
      // The usual case: a record or page written again, inside what is
      // pending already.
      std::memcpy(it->second.data() + (off - it->first), in, n);
    } else if ((it == s.pending.end() || it->first >= end) && it != s.pending.begin() &&
               std::prev(it)->first + std::prev(it)->second.size() == off) {
      // Records appended one after another grow one pending range.
      std::prev(it)->second.append(in, n);
      pending_bytes_ += n;
    } else {
      // The write and the ranges it reaches become one range. The first of
      // them, when it starts the merged range, grows in place rather than
      // being copied anew.
      std::uint64_t lo = off;
      std::uint64_t hi = end;
      for (auto j = it; j != s.pending.end() && j->first < end; ++j) {
        lo = std::min(lo, j->first);
        hi = std::max<std::uint64_t>(hi, j->first + j->second.size());
      }
      std::string merged;
      if (it != s.pending.end() && it->first == lo) {
        pending_bytes_ -= it->second.size();
        merged = std::move(it->second);
        it = s.pending.erase(it);
      }
      merged.resize(static_cast<std::size_t>(hi - lo), '\0');
      while (it != s.pending.end() && it->first < end) {
        std::memcpy(merged.data() + (it->first - lo), it->second.data(), it->second.size());
        pending_bytes_ -= it->second.size();
        it = s.pending.erase(it);
      }
      std::memcpy(merged.data() + (off - lo), in, n);
      pending_bytes_ += merged.size();
      s.pending.emplace_hint(it, lo, std::move(merged));
    }
    if (pending_bytes_ > options_.spill_threshold) {
      return Spill();
    }
    return 0;
  }

  // Journals the starting bytes of [lo, hi) of s that are not saved yet;
  // cur holds the file's present bytes from offset base on.
  int SaveRange(Slot& s, Payload& p, std::uint64_t lo, std::uint64_t hi, std::uint64_t base,
                const std::string& cur) {
    for (const auto& [a, b] : s.saved.Gaps(lo, hi)) {
      // Unsaved bytes below the starting length are untouched, so present.
      if (a < base || b > base + cur.size()) {
        return Fail(platform::kDiskReadError);
      }
      p.Saved(s.name, a, std::string_view(cur).substr(a - base, b - a));
      s.saved.Add(a, b);
    }
    return 0;
  }

  // The present bytes [lo, hi) of s (hi within its length), from the window
  // of the file last read when it holds them, else from a new window that
  // reaches on, so that nearby ranges cost one read between them.
  int Present(Slot& s, std::uint64_t lo, std::uint64_t hi, std::string* out) {
    if (window_slot_ != &s || lo < window_lo_ || hi > window_lo_ + window_.size()) {
      constexpr std::uint64_t kWindow = 64 * 1024;
      const std::uint64_t to = std::min(s.real_size, std::max(hi, lo + kWindow));
      window_slot_ = nullptr;
      if (const int rc = ReadExactly(*s.real, lo, static_cast<std::size_t>(to - lo), &window_);
          rc != 0) {
        return rc;
      }
      window_slot_ = &s;
      window_lo_ = lo;
    }
    out->assign(window_, static_cast<std::size_t>(lo - window_lo_),
                static_cast<std::size_t>(hi - lo));
    return 0;
  }

  int Spill() {
    if (error_ != 0) {
      return error_;
    }
    Payload p;
    // What the spill writes: runs of changed ranges, with the present bytes
    // of the short gaps between them, each run one write.
    struct Run {
      Slot* slot;
      std::uint64_t offset;
      std::string bytes;
    };
    constexpr std::uint64_t kGap = 4096;
    std::vector<Run> plan;
    window_slot_ = nullptr;
    for (auto& s : slots_) {
      if (!s.real || s.pending.empty()) {
        continue;
      }
      for (const auto& [off, bytes] : s.pending) {
        const std::uint64_t end = off + bytes.size();
        std::string cur;
        if (off < s.real_size) {
          if (const int rc = Present(s, off, std::min(end, s.real_size), &cur); rc != 0) {
            return Fail(rc);
          }
        }
        // A record written back unchanged costs nothing, which keeps a
        // reading run from writing anything.
        if (end <= s.real_size && cur == bytes) {
          continue;
        }
        if (!s.noted) {
          if (const int rc = AddCheck(s, p, s.real.get(), true, s.orig_len); rc != 0) {
            return rc;
          }
          p.FileState(s.name, true, s.orig_len);
          s.noted = true;
        }
        if (const std::uint64_t hi = std::min(end, s.orig_len); off < hi) {
          if (const int rc = SaveRange(s, p, off, hi, off, cur); rc != 0) {
            return rc;
          }
        }
        if (!plan.empty() && plan.back().slot == &s) {
          Run& run = plan.back();
          const std::uint64_t run_end = run.offset + run.bytes.size();
          // A gap inside the file is rewritten with what it holds, so that
          // nothing in it changes.
          if (off - run_end <= kGap && off <= s.real_size) {
            std::string gap;
            if (off > run_end) {
              if (const int rc = Present(s, run_end, off, &gap); rc != 0) {
                return Fail(rc);
              }
            }
            run.bytes += gap;
            run.bytes += bytes;
            continue;
          }
        }
        plan.push_back({&s, off, bytes});
      }
    }
    window_slot_ = nullptr;
    window_.clear();
    if (const int rc = Persist(p); rc != 0) {
      return rc;
    }
    for (const Run& w : plan) {
      if (const int rc = w.slot->real->WriteAt(w.offset, w.bytes.data(), w.bytes.size()); rc != 0) {
        return Fail(rc);
      }
      w.slot->real_size = std::max<std::uint64_t>(w.slot->real_size, w.offset + w.bytes.size());
      w.slot->written = true;
    }
    for (auto& s : slots_) {
      s.pending.clear();
    }
    pending_bytes_ = 0;
    return 0;
  }

  int Truncate(Slot& s, std::uint64_t size) {
    if (const int rc = Spill(); rc != 0) {
      return rc;
    }
    Payload p;
    if (!s.noted) {
      if (const int rc = AddCheck(s, p, s.real.get(), true, s.orig_len); rc != 0) {
        return rc;
      }
      p.FileState(s.name, true, s.orig_len);
      s.noted = true;
    }
    if (const std::uint64_t hi = std::min(s.real_size, s.orig_len); size < hi) {
      std::string cur;
      if (const int rc = ReadExactly(*s.real, size, static_cast<std::size_t>(hi - size), &cur);
          rc != 0) {
        return Fail(rc);
      }
      if (const int rc = SaveRange(s, p, size, hi, size, cur); rc != 0) {
        return rc;
      }
    }
    if (const int rc = Persist(p); rc != 0) {
      return rc;
    }
    if (const int rc = s.real->Truncate(size); rc != 0) {
      return Fail(rc);
    }
    s.real_size = size;
    s.written = true;
    return 0;
  }

  int NoteFile(const std::string& name) {
    if (error_ != 0) {
      return error_;
    }
    const int idx = Find(name);
    if (idx < 0) {
      return platform::kAccessDenied;
    }
    if (const int rc = Spill(); rc != 0) {
      return rc;
    }
    Slot& s = slots_[idx];
    Env* env = platform::GetEnv();
    std::unique_ptr<File> opened;
    File* f = s.real.get();
    bool exists = true;
    std::uint64_t len = s.real_size;
    if (f == nullptr) {
      exists = env->Exists(name);
      len = 0;
      if (exists) {
        if (const int rc = env->Open(name, OpenMode::kRead, &opened); rc != 0) {
          return Fail(rc);
        }
        if (const int rc = opened->Size(&len); rc != 0) {
          return Fail(rc);
        }
        f = opened.get();
      }
    }
    Payload p;
    if (!s.noted) {
      if (const int rc = AddCheck(s, p, f, exists, len); rc != 0) {
        return rc;
      }
      p.FileState(name, exists, len);
      s.noted = true;
      s.orig_len = len;
      s.saved.Clear();
    }
    // The create truncates: every starting byte still in the file goes first.
    const std::uint64_t keep = std::min(len, s.orig_len);
    for (std::uint64_t at = 0; at < keep; at += kSaveChunk) {
      const std::uint64_t hi = std::min(keep, at + kSaveChunk);
      if (s.saved.Gaps(at, hi).empty()) {
        continue;
      }
      std::string cur;
      if (const int rc = ReadExactly(*f, at, static_cast<std::size_t>(hi - at), &cur); rc != 0) {
        return Fail(rc);
      }
      if (const int rc = SaveRange(s, p, at, hi, at, cur); rc != 0) {
        return rc;
      }
    }
    if (opened) {
      opened->Close();
    }
    s.dir_changed = true;
    return Persist(p);
  }

  int Rename(const std::string& from, const std::string& to) {
    if (error_ != 0) {
      return error_;
    }
    const int idx = Find(from);
    if (idx < 0 || Find(to) >= 0 ||
        std::find(targets_.begin(), targets_.end(), to) == targets_.end()) {
      return platform::kAccessDenied;
    }
    Slot& s = slots_[idx];
    if (s.real && !s.closed) {
      return platform::kAccessDenied;  // an open file stays put
    }
    if (const int rc = Spill(); rc != 0) {
      return rc;
    }
    if (s.real) {
      if (s.written) {
        if (const int rc = s.real->Sync(); rc != 0) {
          return Fail(rc);
        }
      }
      s.real->Close();
      s.real.reset();
    }
    Env* env = platform::GetEnv();
    if (env->Exists(to)) {
      return platform::kAccessDenied;
    }
    if (!env->Exists(from)) {
      return platform::kFileNotFound;
    }
    Payload p;
    const bool was_checked = s.checked;
    if (!s.checked) {
      std::unique_ptr<File> opened;
      std::uint64_t len = 0;
      if (const int rc = env->Open(from, OpenMode::kRead, &opened); rc != 0) {
        return rc;
      }
      if (const int rc = opened->Size(&len); rc != 0) {
        return rc;
      }
      const int rc = AddCheck(s, p, opened.get(), true, len);
      opened->Close();
      if (rc != 0) {
        return rc;
      }
    }
    p.Rename(from, to);
    const bool had_journal = jfile_ != nullptr;
    const std::uint64_t before = jlen_;
    if (const int rc = Persist(p); rc != 0) {
      return rc;
    }
    if (const int rc = env->Rename(from, to); rc != 0) {
      // Take the entry back: nothing was renamed, and a later change to the
      // file under its old name must stay undoable.
      int undo = 0;
      if (had_journal) {
        undo = jfile_->Truncate(before);
        if (undo == 0) {
          undo = jfile_->Sync();
        }
        jlen_ = before;
        --seq_;
      } else {
        jfile_->Close();
        jfile_.reset();
        undo = env->Remove(jname_);
        if (undo == 0) {
          on_disk_ = false;
          undo = env->SyncDirOf(jname_);
        }
        jlen_ = 0;
        seq_ = 0;
      }
      s.checked = was_checked;
      Fail(undo);
      return rc;
    }
    // The name now starts a new life: its first change is noted afresh.
    s.noted = false;
    s.saved.Clear();
    s.orig_len = 0;
    s.dir_changed = true;
    renamed_to_.push_back(to);
    return 0;
  }

  int Commit() {
    if (const int rc = Spill(); rc != 0) {
      return rc;
    }
    Env* env = platform::GetEnv();
    if (jfile_) {
      for (auto& s : slots_) {
        if (s.real && s.written) {
          if (const int rc = s.real->Sync(); rc != 0) {
            return Fail(rc);
          }
        }
      }
      for (auto& s : slots_) {
        if (s.dir_changed) {
          if (const int rc = env->SyncDirOf(s.name); rc != 0) {
            return Fail(rc);
          }
        }
      }
      for (const auto& to : renamed_to_) {
        if (const int rc = env->SyncDirOf(to); rc != 0) {
          return Fail(rc);
        }
      }
      if (const int rc = jfile_->Close(); rc != 0) {
        return Fail(rc);
      }
      jfile_.reset();
      if (const int rc = env->Remove(jname_); rc != 0) {
        return Fail(rc);
      }
      on_disk_ = false;
      if (const int rc = env->SyncDirOf(jname_); rc != 0) {
        return Fail(rc);
      }
      jlen_ = 0;
      seq_ = 0;
    }
    renamed_to_.clear();
    int result = 0;
    for (auto& s : slots_) {
      s.noted = false;
      s.checked = false;
      s.saved.Clear();
      s.written = false;
      s.dir_changed = false;
      s.orig_len = s.real ? s.real_size : 0;
      if (s.real && s.closed) {
        if (const int rc = s.real->Close(); rc != 0 && result == 0) {
          result = rc;
        }
        s.real.reset();
      }
    }
    return Fail(result);
  }

  Slot slots_[2];
  std::vector<std::string> targets_;
  std::string jname_;
  Options options_;
  std::unique_ptr<File> jfile_;
  std::uint64_t jlen_ = 0;
  std::uint32_t seq_ = 0;
  std::vector<std::string> renamed_to_;
  std::size_t pending_bytes_ = 0;
  int error_ = 0;
  bool alive_ = true;
  bool on_disk_ = false;  // a journal file of this transaction may be on disk
  // A spill's window of a file's present bytes (see Present).
  std::string window_;
  const Slot* window_slot_ = nullptr;
  std::uint64_t window_lo_ = 0;
};

namespace {

// What the engine holds in place of a dataset file: its changes go to the
// journal's overlay, its reads see them.
class JournaledFile final : public File {
 public:
  JournaledFile(std::shared_ptr<Journal::Impl> j, int slot, std::uint64_t generation)
      : j_(std::move(j)), slot_(slot), generation_(generation), name_(j_->slots_[slot].name) {}
  ~JournaledFile() override {
    if (Slot* s = Live()) {
      s->closed = true;
    }
  }
  JournaledFile(const JournaledFile&) = delete;
  JournaledFile& operator=(const JournaledFile&) = delete;

  int ReadAt(std::uint64_t offset, void* buf, std::size_t n, std::size_t* got) override {
    *got = 0;
    Slot* s = Live();
    if (s == nullptr) {
      return platform::kFileNotOpen;
    }
    if (j_->error_ != 0) {
      return j_->error_;
    }
    return j_->Read(*s, offset, buf, n, got);
  }
  int WriteAt(std::uint64_t offset, const void* buf, std::size_t n) override {
    Slot* s = Live();
    if (s == nullptr) {
      return platform::kFileNotOpen;
    }
    if (j_->error_ != 0) {
      return j_->error_;
    }
    return j_->Write(*s, offset, buf, n);
  }
  // The dataset's commit makes both files durable together.
  int Sync() override {
    if (Live() == nullptr) {
      return platform::kFileNotOpen;
    }
    return j_->error_;
  }
  int Truncate(std::uint64_t size) override {
    Slot* s = Live();
    if (s == nullptr) {
      return platform::kFileNotOpen;
    }
    if (j_->error_ != 0) {
      return j_->error_;
    }
    return j_->Truncate(*s, size);
  }
  int Size(std::uint64_t* size) override {
    *size = 0;
    Slot* s = Live();
    if (s == nullptr) {
      return platform::kFileNotOpen;
    }
    *size = Journal::Impl::LogicalSize(*s);
    return 0;
  }
  int Close() override {
    Slot* s = Live();
    if (s == nullptr) {
      return platform::kFileNotOpen;
    }
    s->closed = true;
    return 0;
  }
  const std::string& Name() const override { return name_; }

 private:
  using Slot = Journal::Impl::Slot;
  Slot* Live() {
    Slot& s = j_->slots_[slot_];
    if (!j_->alive_ || s.generation != generation_ || s.closed || !s.real) {
      return nullptr;
    }
    return &s;
  }

  std::shared_ptr<Journal::Impl> j_;
  int slot_;
  std::uint64_t generation_;
  std::string name_;
};

}  // namespace

Journal::Journal(std::string data_name, std::string index_name,
                 std::vector<std::string> rename_targets)
    : Journal(std::move(data_name), std::move(index_name), std::move(rename_targets), Options{}) {}

Journal::Journal(std::string data_name, std::string index_name,
                 std::vector<std::string> rename_targets, Options options)
    : impl_(std::make_shared<Impl>(std::move(data_name), std::move(index_name),
                                   std::move(rename_targets), options)) {}

Journal::~Journal() {
  impl_->Shutdown();
}

namespace {
constexpr std::size_t kDefaultSpillThreshold = std::size_t{16} << 20;
std::size_t g_spill_threshold = kDefaultSpillThreshold;
}  // namespace

std::size_t Journal::DefaultSpillThreshold() {
  return g_spill_threshold;
}

void Journal::SetDefaultSpillThreshold(std::size_t bytes) {
  g_spill_threshold = bytes == 0 ? kDefaultSpillThreshold : bytes;
}

std::unique_ptr<File> Journal::Wrap(std::unique_ptr<File> real) {
  if (!real) {
    return real;
  }
  const int idx = impl_->Find(real->Name());
  if (idx < 0) {
    return real;
  }
  Impl::Slot& s = impl_->slots_[idx];
  if (s.real) {
    // The same file opened again: its pending changes land first.
    impl_->Spill();
    s.real->Close();
    s.real.reset();
  }
  s.real = std::move(real);
  s.closed = false;
  ++s.generation;
  impl_->Fail(s.real->Size(&s.real_size));
  if (s.noted) {
    // Created in this transaction, perhaps written before it was wrapped:
    // the commit must sync it all the same.
    s.written = true;
  } else {
    s.orig_len = s.real_size;
  }
  return std::make_unique<JournaledFile>(impl_, idx, s.generation);
}

int Journal::NoteFile(const std::string& name) {
  return impl_->NoteFile(name);
}
int Journal::Rename(const std::string& from, const std::string& to) {
  return impl_->Rename(from, to);
}
int Journal::Spill() {
  return impl_->Spill();
}
int Journal::Commit() {
  if (impl_->error_ != 0) {
    return impl_->error_;
  }
  return impl_->Commit();
}
const std::string& Journal::name() const {
  return impl_->jname_;
}
int Journal::error() const {
  return impl_->error_;
}
RecoverResult Journal::Rollback() {
  return impl_->Rollback();
}

RecoverResult Journal::Recover(const std::string& data_name, const std::string& index_name,
                               const std::vector<std::string>& rename_targets) {
  Env* env = platform::GetEnv();
  const std::string jname = JournalName(data_name);
  if (!env->Exists(jname)) {
    // Something that is not a file may stand under the name (a folder): no
    // journal could be written there, so no run can start.
    std::unique_ptr<File> probe;
    const int rc = env->Open(jname, OpenMode::kRead, &probe);
    if (rc == platform::kFileNotFound || rc == platform::kPathNotFound) {
      return {RecoverResult::kNone, 0};
    }
    if (probe) {
      probe->Close();
    }
    return {RecoverResult::kBlocked, rc};
  }
  auto failed = [](int rc) { return RecoverResult{RecoverResult::kFailed, rc}; };

  std::string data;
  {
    std::unique_ptr<File> jf;
    if (const int rc = env->Open(jname, OpenMode::kRead, &jf); rc != 0) {
      return failed(rc);
    }
    std::uint64_t size = 0;
    if (const int rc = jf->Size(&size); rc != 0) {
      return failed(rc);
    }
    if (size > kMaxJournalSize) {
      return {RecoverResult::kRejected, 0};
    }
    if (const int rc = ReadExactly(*jf, 0, static_cast<std::size_t>(size), &data); rc != 0) {
      return failed(rc);
    }
    jf->Close();
  }
  std::vector<Entry> entries;
  int segments = 0;
  if (!DecodeJournal(data, &entries, &segments)) {
    return {RecoverResult::kRejected, 0};
  }
  if (segments == 0) {
    // Stopped while its first spill was written: no database byte was touched.
    if (const int rc = env->Remove(jname); rc != 0) {
      return failed(rc);
    }
    if (const int rc = env->SyncDirOf(jname); rc != 0) {
      return failed(rc);
    }
    return {RecoverResult::kDiscarded, 0};
  }
  auto is_file = [&](const std::string& n) { return n == data_name || n == index_name; };
  // Saved bytes lie within the length noted for that life of the file, and
  // each file's checksum comes before anything else about it.
  std::map<std::string, std::uint64_t> noted_length;
  std::set<std::string> checked;
  for (const Entry& e : entries) {
    bool ok = is_file(e.name) &&
              (e.type == kCheck ? checked.insert(e.name).second : checked.count(e.name) == 1);
    switch (e.type) {
      case kCheck:
        break;
      case kFileState:
        noted_length[e.name] = e.existed ? e.length : 0;
        break;
      case kSaved: {
        const auto it = noted_length.find(e.name);
        ok = ok && it != noted_length.end() && e.offset + e.bytes.size() <= it->second;
        break;
      }
      case kRename:
        ok = ok && !is_file(e.to) &&
             std::find(rename_targets.begin(), rename_targets.end(), e.to) != rename_targets.end();
        noted_length.erase(e.name);
        break;
    }
    if (!ok) {
      return {RecoverResult::kRejected, 0};
    }
  }

  // A rename is still in effect when its new name exists (renames only go to
  // names that did not exist). Entries after a rename that is not in effect
  // belong to a life of that name that is already undone, or never began.
  const std::size_t n = entries.size();
  std::vector<bool> in_effect(n, false);
  std::map<std::string, std::size_t> first_dead;
  for (std::size_t i = 0; i < n; ++i) {
    if (entries[i].type != kRename) {
      continue;
    }
    in_effect[i] = env->Exists(entries[i].to);
    if (!in_effect[i]) {
      first_dead.emplace(entries[i].name, i);
    }
  }

  // The rolled-back result, worked out in memory first: unless it is what
  // each file held when the run began, the files are not the journal's.
  {
    struct Image {
      bool exists = false;
      std::string bytes;
    };
    std::map<std::string, Image> image;
    auto load = [&](const std::string& name, Image** out) -> int {
      auto it = image.find(name);
      if (it == image.end()) {
        Image im;
        if (env->Exists(name)) {
          std::unique_ptr<File> f;
          std::uint64_t size = 0;
          if (const int rc = env->Open(name, OpenMode::kRead, &f); rc != 0) {
            return rc;
          }
          if (const int rc = f->Size(&size); rc != 0) {
            return rc;
          }
          if (size > kMaxFileSize) {
            return platform::kNotEnoughMemory;
          }
          if (const int rc = ReadExactly(*f, 0, static_cast<std::size_t>(size), &im.bytes);
              rc != 0) {
            return rc;
          }
          f->Close();
          im.exists = true;
        }
        it = image.emplace(name, std::move(im)).first;
      }
      *out = &it->second;
      return 0;
    };
    for (std::size_t i = n; i-- > 0;) {
      const Entry& e = entries[i];
      if (auto d = first_dead.find(e.name); d != first_dead.end() && d->second < i) {
        continue;
      }
      Image* im = nullptr;
      if (e.type == kCheck || (e.type == kRename && !in_effect[i])) {
        continue;
      }
      if (const int rc = load(e.name, &im); rc != 0) {
        return failed(rc);
      }
      switch (e.type) {
        case kSaved:
          im->exists = true;
          if (e.offset + e.bytes.size() > im->bytes.size()) {
            im->bytes.resize(static_cast<std::size_t>(e.offset + e.bytes.size()), '\0');
          }
          std::memcpy(im->bytes.data() + e.offset, e.bytes.data(), e.bytes.size());
          break;
        case kFileState:
          im->exists = e.existed;
          im->bytes.resize(e.existed ? static_cast<std::size_t>(e.length) : 0, '\0');
          break;
        case kRename: {
          Image* to = nullptr;
          if (const int rc = load(e.to, &to); rc != 0) {
            return failed(rc);
          }
          *im = std::move(*to);
          *to = Image{};
          break;
        }
        case kCheck:
          break;
      }
    }
    for (const Entry& e : entries) {
      if (e.type != kCheck) {
        continue;
      }
      Image* im = nullptr;
      if (const int rc = load(e.name, &im); rc != 0) {
        return failed(rc);
      }
      if (im->exists != e.existed ||
          (im->exists && (im->bytes.size() != e.length || Crc32(im->bytes) != e.crc))) {
        return {RecoverResult::kMismatch, 0};
      }
    }
  }

  std::map<std::string, std::unique_ptr<File>> open;
  auto get = [&](const std::string& name, File** f) {
    auto& slot = open[name];
    if (!slot) {
      const OpenMode mode = env->Exists(name) ? OpenMode::kReadWrite : OpenMode::kCreate;
      if (const int rc = env->Open(name, mode, &slot); rc != 0) {
        open.erase(name);
        return rc;
      }
    }
    *f = slot.get();
    return 0;
  };
  auto drop = [&](const std::string& name) {
    auto it = open.find(name);
    if (it == open.end()) {
      return 0;
    }
    int rc = it->second->Sync();
    const int crc = it->second->Close();
    if (rc == 0) {
      rc = crc;
    }
    open.erase(it);
    return rc;
  };

  for (std::size_t i = n; i-- > 0;) {
    const Entry& e = entries[i];
    if (auto d = first_dead.find(e.name); d != first_dead.end() && d->second < i) {
      continue;
    }
    File* f = nullptr;
    int rc = 0;
    switch (e.type) {
      case kSaved:
        rc = get(e.name, &f);
        if (rc == 0) {
          rc = f->WriteAt(e.offset, e.bytes.data(), e.bytes.size());
        }
        break;
      case kFileState:
        if (e.existed) {
          rc = get(e.name, &f);
          if (rc == 0) {
            rc = f->Truncate(e.length);
          }
        } else {
          rc = drop(e.name);
          if (rc == 0 && env->Exists(e.name)) {
            rc = env->Remove(e.name);
          }
        }
        break;
      case kCheck:
        break;
      case kRename:
        if (in_effect[i]) {
          rc = drop(e.name);
          if (rc == 0) {
            rc = drop(e.to);
          }
          if (rc == 0) {
            rc = env->Rename(e.to, e.name);
          }
        }
        break;
    }
    if (rc != 0) {
      return failed(rc);
    }
  }
  while (!open.empty()) {
    if (const int rc = drop(open.begin()->first); rc != 0) {
      return failed(rc);
    }
  }
  for (const std::string* name : {&data_name, &index_name}) {
    if (const int rc = env->SyncDirOf(*name); rc != 0) {
      return failed(rc);
    }
  }
  if (const int rc = env->Remove(jname); rc != 0) {
    return {RecoverResult::kJournalKept, rc};
  }
  if (const int rc = env->SyncDirOf(jname); rc != 0) {
    return failed(rc);
  }
  return {RecoverResult::kRolledBack, 0};
}

}  // namespace keyfile
