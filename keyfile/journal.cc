#include "keyfile/journal.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <string>
#include <utility>

#include "keyfile/file_cache.h"
#include "keyfile/file_contents.h"
#include "keyfile/interval_set.h"
#include "keyfile/journal_format.h"
#include "keyfile/journaled_file.h"
#include "platform/error_codes.h"

namespace keyfile {
namespace {

using platform::Env;
using platform::File;
using platform::OpenMode;

// Whole-file saves are cut into entries of this size.
constexpr std::uint64_t kSaveChunk = 1 << 16;
// A spill streams its saved bytes to the journal in segments of about this
// size, so that it never holds more than one of them.
constexpr std::size_t kSegmentChunk = std::size_t{64} << 10;

constexpr std::size_t kDefaultSpillThreshold = std::size_t{16} << 20;
std::size_t g_spill_threshold = kDefaultSpillThreshold;

}  // namespace

std::string JournalName(const std::string& data_name) {
  const auto slash = data_name.find_last_of("/\\");
  const auto dot = data_name.find_last_of('.');
  const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (has_ext ? data_name.substr(0, dot) : data_name) + ".JNL";
}

class Journal::Impl final : public FileOverlay, public std::enable_shared_from_this<Impl> {
 public:
  Impl(std::string data_name, std::string index_name, std::vector<std::string> targets,
       Options options)
      : targets_(std::move(targets)), jname_(JournalName(data_name)), options_(options) {
    slots_.resize(2);
    slots_[0].name = std::move(data_name);
    slots_[1].name = std::move(index_name);
  }

  int Cover(const std::string& name) {
    if (Find(name) >= 0) {
      return 0;
    }
    if (name.empty() || name == jname_ ||
        std::find(targets_.begin(), targets_.end(), name) != targets_.end()) {
      return platform::kAccessDenied;
    }
    slots_.emplace_back().name = name;
    return 0;
  }

  void Shutdown() {
    alive_ = false;
    ++cache_epoch_;
    for (auto& s : slots_) {
      if (s.real) {
        s.real->Close();
      }
      s.cache.reset();
      ++cache_epoch_;
      s.real.reset();
    }
    if (jfile_) {
      jfile_->Close();
    }
    jfile_.reset();
  }

  // Gives up the transaction: changes still in the caches are dropped, and
  // what already reached the files is undone through the journal on disk.
  RecoverResult Rollback() {
    // Only a file written or renamed counts as changed: changes dropped from
    // memory leave the files as they were.
    bool changed = !renamed_to_.empty();
    for (const auto& s : slots_) {
      changed = changed || s.written;
    }
    Shutdown();
    if (!on_disk_) {
      return {changed ? RecoverResult::kRolledBack : RecoverResult::kNone, 0};
    }
    RecoverResult r = RecoverJournal(slots_[0].name, slots_[1].name, targets_, Companions());
    if (r.kind == RecoverResult::kNone || r.kind == RecoverResult::kDiscarded ||
        r.kind == RecoverResult::kRolledBack) {
      r.kind = changed ? RecoverResult::kRolledBack : RecoverResult::kNone;
    }
    if (r.kind == RecoverResult::kRolledBack || r.kind == RecoverResult::kNone) {
      on_disk_ = false;
    }
    return r;
  }

  // See Journal::Wrap.
  std::unique_ptr<File> Wrap(std::unique_ptr<File> real, CacheShape shape) {
    if (!real) {
      return real;
    }
    const int idx = Find(real->Name());
    if (idx < 0) {
      return real;
    }
    Slot& s = slots_[idx];
    if (s.real) {
      // The same file opened again: its pending changes land first.
      Spill();
      s.cache.reset();
      ++cache_epoch_;
      s.real->Close();
      s.real.reset();
    }
    s.real = std::move(real);
    s.closed = false;
    ++s.generation;
    Fail(s.real->Size(&s.real_size));
    const std::size_t capacity = shape.capacity != 0 ? shape.capacity : options_.cache_capacity;
    s.cache = std::make_unique<BlockCache>(s.real.get(), s.real_size, capacity, std::move(shape),
                                           [this] { return Spill(); });
    if (s.noted) {
      // Created in this transaction, perhaps written before it was wrapped:
      // the commit must sync it all the same.
      s.written = true;
    } else {
      s.orig_len = s.real_size;
    }
    return NewJournaledFile(shared_from_this(), {idx, s.generation}, s.name);
  }

  // Writes every changed block of every file out, in file order; the
  // starting bytes of what it overwrites go to the journal first, streamed
  // in segments and put on disk once before any file is written.
  int Spill() {
    if (error_ != 0) {
      return error_;
    }
    if (spilling_) {
      return 0;  // a block giving way while a spill reads the files
    }
    spilling_ = true;
    const int rc = SpillNow();
    spilling_ = false;
    return rc;
  }

  int SpillNow() {
    SegmentPayload p;
    bool appended = false;
    window_slot_ = nullptr;
    for (auto& s : slots_) {
      if (!s.real || !s.cache || s.cache->dirty_bytes() == 0) {
        continue;
      }
      // In pieces of a saved entry's size at most, so that neither a piece
      // nor a segment grows with the run.
      auto save = [&](std::uint64_t off, std::uint64_t end) {
        if (const int rc = NoteOpenFile(s, p); rc != 0) {
          return rc;
        }
        if (const std::uint64_t hi = std::min(end, s.orig_len);
            off < hi && !s.saved.Gaps(off, hi).empty()) {
          std::string cur;
          if (off < s.real_size) {
            if (const int rc = Present(s, off, std::min(end, s.real_size), &cur); rc != 0) {
              return Fail(rc);
            }
          }
          if (const int rc = SaveRange(s, p, off, hi, off, cur); rc != 0) {
            return rc;
          }
        }
        return AppendIfFull(p, &appended);
      };
      const int rc = s.cache->ForEachDirtyRun([&](std::uint64_t off, std::uint64_t len) {
        for (std::uint64_t at = off; at < off + len; at += kSaveChunk) {
          if (const int rc = save(at, std::min(off + len, at + kSaveChunk)); rc != 0) {
            return rc;
          }
        }
        return 0;
      });
      if (rc != 0) {
        return rc;
      }
    }
    window_slot_ = nullptr;
    window_.clear();
    window_.shrink_to_fit();
    if (const int rc = Persist(p, appended); rc != 0) {
      return rc;
    }
    for (auto& s : slots_) {
      if (!s.real || !s.cache) {
        continue;
      }
      bool wrote = false;
      if (const int rc = s.cache->WriteDirty(&wrote); rc != 0) {
        return Fail(rc);
      }
      if (wrote) {
        s.real_size = std::max(s.real_size, s.cache->file_size());
        s.written = true;
      }
    }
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
    SegmentPayload p;
    if (!s.noted) {
      if (const int rc = AddCheck(s, p, f, exists, len); rc != 0) {
        return rc;
      }
      p.FileState(name, exists, len);
      s.noted = true;
      s.orig_len = len;
      s.saved.Clear();
    }
    // The create truncates: every starting byte still in the file goes first,
    // streamed as a spill's are.
    bool appended = false;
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
      if (const int rc = AppendIfFull(p, &appended); rc != 0) {
        return rc;
      }
    }
    if (opened) {
      opened->Close();
    }
    s.dir_changed = true;
    return Persist(p, appended);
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
      s.cache.reset();
      ++cache_epoch_;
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
    SegmentPayload p;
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
      // Each folder once: one sync keeps every name made in it.
      std::vector<std::string> folders;
      const auto sync_folder_of = [&](const std::string& name) {
        std::string folder = platform::DirOf(name);
        if (std::find(folders.begin(), folders.end(), folder) != folders.end()) {
          return 0;
        }
        folders.push_back(std::move(folder));
        return env->SyncDirOf(name);
      };
      for (auto& s : slots_) {
        if (s.dir_changed) {
          if (const int rc = sync_folder_of(s.name); rc != 0) {
            return Fail(rc);
          }
        }
      }
      for (const auto& to : renamed_to_) {
        if (const int rc = sync_folder_of(to); rc != 0) {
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
        s.cache.reset();
        ++cache_epoch_;
        if (const int rc = s.real->Close(); rc != 0 && result == 0) {
          result = rc;
        }
        s.real.reset();
      }
    }
    return Fail(result);
  }

  // The wrapped files' calls.
  int ReadAt(Handle h, std::uint64_t offset, void* buf, std::size_t n, std::size_t* got) override {
    *got = 0;
    Slot* s = Live(h);
    if (s == nullptr) {
      return platform::kFileNotOpen;
    }
    if (error_ != 0) {
      return error_;
    }
    return s->cache->Read(offset, buf, n, got);
  }
  int WriteAt(Handle h, std::uint64_t offset, const void* buf, std::size_t n) override {
    Slot* s = Live(h);
    if (s == nullptr) {
      return platform::kFileNotOpen;
    }
    if (error_ != 0) {
      return error_;
    }
    return Write(*s, offset, buf, n);
  }
  int Truncate(Handle h, std::uint64_t size) override {
    Slot* s = Live(h);
    if (s == nullptr) {
      return platform::kFileNotOpen;
    }
    if (error_ != 0) {
      return error_;
    }
    return TruncateFile(*s, size);
  }
  int Size(Handle h, std::uint64_t* size) override {
    *size = 0;
    Slot* s = Live(h);
    if (s == nullptr) {
      return platform::kFileNotOpen;
    }
    *size = s->cache->size();
    return 0;
  }
  int Sync(Handle h) override {
    if (Live(h) == nullptr) {
      return platform::kFileNotOpen;
    }
    return error_;
  }
  const std::uint64_t& CacheEpoch() const override { return cache_epoch_; }
  BlockCache* Cache(Handle h) override {
    Slot* s = Live(h);
    return s != nullptr && error_ == 0 ? s->cache.get() : nullptr;
  }
  int Close(Handle h) override {
    Slot* s = Live(h);
    if (s == nullptr) {
      return platform::kFileNotOpen;
    }
    s->closed = true;
    ++cache_epoch_;
    return 0;
  }

  const std::string& name() const { return jname_; }
  int error() const { return error_; }

 private:
  struct Slot {
    std::string name;
    std::unique_ptr<File> real;
    bool closed = false;  // closed by the engine; the real close waits for Commit
    std::uint64_t generation = 0;
    std::unique_ptr<BlockCache> cache;  // over real: its one cache
    std::uint64_t real_size = 0;
    // Since the last commit:
    std::uint64_t orig_len = 0;  // length at the start; bytes past it need no saving
    bool noted = false;          // its starting state is in the journal
    bool checked = false;        // its checksum at the transaction's start is too
    IntervalSet saved;           // ranges whose starting bytes are in the journal
    bool written = false;
    bool dir_changed = false;  // created or renamed
  };

  // The names of the files covered besides the data and index files.
  std::vector<std::string> Companions() const {
    std::vector<std::string> names;
    for (std::size_t i = 2; i < slots_.size(); ++i) {
      names.push_back(slots_[i].name);
    }
    return names;
  }

  int Find(const std::string& name) const {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].name == name) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }

  // The slot of an opening still open, else null.
  Slot* Live(Handle h) {
    Slot& s = slots_[static_cast<std::size_t>(h.slot)];
    if (!alive_ || s.generation != h.generation || s.closed || !s.real) {
      return nullptr;
    }
    return &s;
  }

  // Records, once per transaction and before anything else about the file,
  // what it holds at the start: recovery puts back exactly that or nothing.
  int AddCheck(Slot& s, SegmentPayload& p, File* f, bool exists, std::uint64_t length) {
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
      ++cache_epoch_;
    }
    return rc;
  }

  // Appends p when it holds anything, and puts the journal on disk when
  // anything was appended (appended: segments went before p already).
  int Persist(const SegmentPayload& p, bool appended = false) {
    if (!p.empty()) {
      if (const int rc = Append(p); rc != 0) {
        return rc;
      }
      appended = true;
    }
    return appended ? SyncJournal() : 0;
  }

  // Appends p once it has grown to a segment's size and starts it afresh, so
  // that saving a large range never holds more than a segment.
  int AppendIfFull(SegmentPayload& p, bool* appended) {
    if (p.bytes().size() < kSegmentChunk) {
      return 0;
    }
    if (const int rc = Append(p); rc != 0) {
      return rc;
    }
    p = SegmentPayload{};
    *appended = true;
    return 0;
  }

  // The first entries of an open file s in this transaction: its check and
  // its length at the start.
  int NoteOpenFile(Slot& s, SegmentPayload& p) {
    if (s.noted) {
      return 0;
    }
    if (const int rc = AddCheck(s, p, s.real.get(), true, s.orig_len); rc != 0) {
      return rc;
    }
    p.FileState(s.name, true, s.orig_len);
    s.noted = true;
    return 0;
  }

  // Appends one segment, not yet on disk; the journal is created first when
  // there is none.
  int Append(const SegmentPayload& p) {
    if (p.empty()) {
      return 0;
    }
    if (!jfile_) {
      if (const int rc = platform::GetEnv()->Open(jname_, OpenMode::kCreate, &jfile_); rc != 0) {
        jfile_.reset();
        return Fail(rc);
      }
      jlen_ = 0;
      seq_ = 0;
      jdir_unsynced_ = true;
      on_disk_ = true;
    }
    const std::string seg = EncodeSegment(seq_ + 1, p.bytes());
    if (const int rc = jfile_->WriteAt(jlen_, seg.data(), seg.size()); rc != 0) {
      return Fail(rc);
    }
    jlen_ += seg.size();
    ++seq_;
    return 0;
  }

  // Puts what was appended on disk; a journal just created also gets its
  // directory entry committed, since the database changes next.
  int SyncJournal() {
    if (const int rc = jfile_->Sync(); rc != 0) {
      return Fail(rc);
    }
    if (jdir_unsynced_) {
      if (const int rc = platform::GetEnv()->SyncDirOf(jname_); rc != 0) {
        return Fail(rc);
      }
      jdir_unsynced_ = false;
    }
    return 0;
  }

  // Puts a write to s into its cache, spilling when the changed bytes of
  // all files pass the threshold.
  int Write(Slot& s, std::uint64_t off, const void* buf, std::size_t n) {
    if (n == 0) {
      return 0;
    }
    if (n > std::numeric_limits<std::uint64_t>::max() - off) {
      return platform::kDiskWriteError;
    }
    if (const int rc = s.cache->Write(off, buf, n); rc != 0) {
      return Fail(rc);
    }
    std::size_t dirty = 0;
    for (const auto& slot : slots_) {
      dirty += slot.cache ? slot.cache->dirty_bytes() : 0;
    }
    if (dirty > options_.spill_threshold) {
      return Spill();
    }
    return 0;
  }

  // Journals the starting bytes of [lo, hi) of s that are not saved yet;
  // cur holds the file's present bytes from offset base on.
  int SaveRange(Slot& s, SegmentPayload& p, std::uint64_t lo, std::uint64_t hi, std::uint64_t base,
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

  int TruncateFile(Slot& s, std::uint64_t size) {
    if (const int rc = Spill(); rc != 0) {
      return rc;
    }
    SegmentPayload p;
    if (const int rc = NoteOpenFile(s, p); rc != 0) {
      return rc;
    }
    // The bytes cut off go first, a piece at a time, streamed.
    bool appended = false;
    const std::uint64_t hi = std::min(s.real_size, s.orig_len);
    for (std::uint64_t at = size; at < hi; at += kSaveChunk) {
      const std::uint64_t to = std::min(hi, at + kSaveChunk);
      if (s.saved.Gaps(at, to).empty()) {
        continue;
      }
      std::string cur;
      if (const int rc = ReadExactly(*s.real, at, static_cast<std::size_t>(to - at), &cur);
          rc != 0) {
        return Fail(rc);
      }
      if (const int rc = SaveRange(s, p, at, to, at, cur); rc != 0) {
        return rc;
      }
      if (const int rc = AppendIfFull(p, &appended); rc != 0) {
        return rc;
      }
    }
    if (const int rc = Persist(p, appended); rc != 0) {
      return rc;
    }
    const int truncated = s.real->Truncate(size);
    s.cache->Truncated(size, truncated == 0);
    if (truncated != 0) {
      return Fail(truncated);
    }
    s.real_size = size;
    s.written = true;
    return 0;
  }

  // The data file, the index file, then the companions; a deque, so that a
  // slot stays where it is while others are added.
  std::deque<Slot> slots_;
  std::vector<std::string> targets_;
  std::string jname_;
  Options options_;
  std::unique_ptr<File> jfile_;
  std::uint64_t jlen_ = 0;
  std::uint32_t seq_ = 0;
  std::vector<std::string> renamed_to_;
  bool jdir_unsynced_ = false;  // the journal was created, its folder not synced
  bool spilling_ = false;
  int error_ = 0;
  // Changes whenever a cache Cache() gave out may have gone.
  std::uint64_t cache_epoch_ = 0;
  bool alive_ = true;
  bool on_disk_ = false;  // a journal file of this transaction may be on disk
  // A spill's window of a file's present bytes (see Present).
  std::string window_;
  const Slot* window_slot_ = nullptr;
  std::uint64_t window_lo_ = 0;
};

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

std::size_t Journal::DefaultSpillThreshold() {
  return g_spill_threshold;
}

void Journal::SetDefaultSpillThreshold(std::size_t bytes) {
  g_spill_threshold = bytes == 0 ? kDefaultSpillThreshold : bytes;
}

RecoverResult Journal::Recover(const std::string& data_name, const std::string& index_name,
                               const std::vector<std::string>& rename_targets,
                               const std::vector<std::string>& companions) {
  return RecoverJournal(data_name, index_name, rename_targets, companions);
}

std::unique_ptr<File> Journal::Wrap(std::unique_ptr<File> real, CacheShape shape) {
  return impl_->Wrap(std::move(real), std::move(shape));
}
int Journal::NoteFile(const std::string& name) {
  return impl_->NoteFile(name);
}
int Journal::Cover(const std::string& name) {
  return impl_->Cover(name);
}
int Journal::Rename(const std::string& from, const std::string& to) {
  return impl_->Rename(from, to);
}
int Journal::Spill() {
  return impl_->Spill();
}
int Journal::Commit() {
  if (impl_->error() != 0) {
    return impl_->error();
  }
  return impl_->Commit();
}
const std::string& Journal::name() const {
  return impl_->name();
}
int Journal::error() const {
  return impl_->error();
}
RecoverResult Journal::Rollback() {
  return impl_->Rollback();
}

}  // namespace keyfile
