#include "counter/tally.h"

#include <algorithm>
#include <cstring>

#include "common/arc_key.h"
#include "counter/counting.h"
#include "counter/run_state.h"
#include "counter/scanner.h"
#include "keyfile/dataset.h"

namespace korvanex {

DownloadTally::DownloadTally(const Settings& settings, RunState& run)
    : settings_(settings), run_(run), slots_(kSlots) {}
DownloadTally::~DownloadTally() = default;

namespace {

bool SameKey(const common::FILENAMEKEY& a, const common::FILENAMEKEY& b) {
  return a.len == b.len && std::memcmp(a.chars, b.chars, a.len) == 0;
}

}  // namespace

std::uint32_t DownloadTally::HashOf(const common::FILENAMEKEY& key) {
  // The characters in use as two little-endian words, whatever the
  // processor's order, the rest zero; mixed by multiplying. Built byte by
  // byte, which compilers turn into two loads, where a copy of len bytes
  // would call out.
  const auto* c = reinterpret_cast<const unsigned char*>(key.chars);
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  for (unsigned k = 0; k < 8; ++k) {
    lo |= std::uint64_t{c[k]} << (8 * k);
  }
  for (unsigned k = 0; k < 4; ++k) {
    hi |= std::uint64_t{c[8 + k]} << (8 * k);
  }
  const unsigned n = key.len < 12 ? key.len : 12;
  lo &= n >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1;
  hi &= n <= 8 ? 0 : (std::uint64_t{1} << (8 * (n - 8))) - 1;
  std::uint64_t h = (lo ^ (hi * 0x9E3779B97F4A7C15ull) ^ key.len) * 0xBF58476D1CE4E5B9ull;
  h ^= h >> 31;
  return static_cast<std::uint32_t>(h);
}

void DownloadTally::Prefetch(std::uint32_t hash) const {
#if defined(__GNUC__)
  __builtin_prefetch(&slots_[hash & (kSlots - 1)]);
#else
  (void)hash;
#endif
}

std::int32_t DownloadTally::Find(const common::FILENAMEKEY& key, std::size_t slot) const {
  for (std::size_t i = slot;; i = (i + 1) & (kSlots - 1)) {
    const Slot& s = slots_[i];
    if (s.entry < 0 || SameKey(s.key, key)) {
      return s.entry;
    }
  }
}

void DownloadTally::Map(const common::FILENAMEKEY& key, std::int32_t entry) {
  std::size_t i = SlotOf(key);
  while (slots_[i].entry >= 0) {
    i = (i + 1) & (kSlots - 1);
  }
  slots_[i].key = key;
  slots_[i].entry = entry;
  ++mapped_;
}

// A new entry holding STATS, stored in record recnum.
std::int32_t DownloadTally::Keep(std::int32_t recnum) {
  if (entries_ == blocks_.size() * kBlockEntries) {
    blocks_.push_back(std::make_unique<Entry[]>(kBlockEntries));
  }
  const auto e = static_cast<std::int32_t>(entries_++);
  EntryAt(e) = Entry{run_.STATS, recnum, false};
  const auto r = static_cast<std::size_t>(recnum);
  if (held_.size() <= r) {
    held_.resize(r + 1 + r / 2);
  }
  held_[r] = true;
  return e;
}

bool DownloadTally::Taken(std::int32_t recnum) const {
  return recnum >= 0 && static_cast<std::size_t>(recnum) < held_.size() &&
         held_[static_cast<std::size_t>(recnum)];
}

// Whether the entry just read into STATS can live in the table: it names
// itself, and no other entry there shares its record.
bool DownloadTally::Sound(const common::FILENAMEKEY& key) const {
  return run_.STATS.FILENAME == key && !Taken(LastRecordNumber(run_.COUNTS));
}

void DownloadTally::GiveUp() {
  Flush();
  one_by_one_ = true;
}

const common::STR8& DownloadTally::WorkDate() {
  if (!have_date_ || !(run_.LOGDATE == date_of_)) {
    date_of_ = run_.LOGDATE;
    workdate_ = CONVERTDATE(run_.LOGDATE.view(), run_.today);
    have_date_ = true;
  }
  return workdate_;
}

// The first download of name in the table: finds or makes its entry by the
// steps of INCREMENT. Null when the download was counted download-wise.
DownloadTally::Entry* DownloadTally::Resolve(const common::FILENAMEKEY& name) {
  if (mapped_ + 2 > kMaxMapped) {
    Flush();
  }
  if (ReadEntry(run_, name)) {
    if (!Sound(name)) {
      GiveUp();
      INCREMENT(settings_, run_, name);
      return nullptr;
    }
    const std::int32_t e = Keep(LastRecordNumber(run_.COUNTS));
    Map(name, e);
    return &EntryAt(e);
  }
  if (settings_.ZIPSWITCH) {
    const common::FILENAMEKEY arc = common::ArcKey(name);
    if (!arc.empty()) {
      if (const std::int32_t found = Find(arc, SlotOf(arc)); found >= 0) {
        Map(name, found);
        return &EntryAt(found);
      }
      if (ReadEntry(run_, arc)) {
        if (!Sound(arc)) {
          GiveUp();
          INCREMENT(settings_, run_, name);
          return nullptr;
        }
        const std::int32_t e = Keep(LastRecordNumber(run_.COUNTS));
        Map(arc, e);
        Map(name, e);
        return &EntryAt(e);
      }
    }
  }
  // The insert takes the head of the free list: that must not be a record
  // the table still has to write.
  if (Taken(keyfile::ReusedRecord(run_.COUNTS))) {
    GiveUp();
    INCREMENT(settings_, run_, name);
    return nullptr;
  }
  NewEntry(run_, name);
  StoreEntry(run_.COUNTS, run_.STATS, keyfile::KFInsert);
  if (!LastCallOk(run_.COUNTS)) {
    // The index refused the key it could not find: count as INCREMENT goes on.
    GiveUp();
    CountInto(settings_, run_.STATS, WorkDate());
    StoreEntry(run_.COUNTS, run_.STATS, keyfile::KFUpdate);
    ++run_.DOWNCOUNT;
    return nullptr;
  }
  const std::int32_t e = Keep(LastRecordNumber(run_.COUNTS));
  Map(name, e);
  return &EntryAt(e);
}

void DownloadTally::Count(const common::FILENAMEKEY& name, std::uint32_t hash) {
  if (one_by_one_) {
    INCREMENT(settings_, run_, name);
    return;
  }
  const std::int32_t found = Find(name, hash & (kSlots - 1));
  Entry* e = found >= 0 ? &EntryAt(found) : nullptr;
  if (e == nullptr) {
    e = Resolve(name);
    if (e == nullptr) {
      return;
    }
  }
  CountInto(settings_, e->rec, WorkDate());
  e->dirty = true;
  run_.STATS = e->rec;
  ++run_.DOWNCOUNT;
}

void DownloadTally::Flush() {
  // Each entry knows its record, so no update searches the index; in record
  // order, so that the writes go through the data file front to back.
  std::vector<const Entry*> dirty;
  for (std::size_t i = 0; i < entries_; ++i) {
    if (const Entry& e = EntryAt(static_cast<std::int32_t>(i)); e.dirty) {
      dirty.push_back(&e);
    }
  }
  std::sort(dirty.begin(), dirty.end(),
            [](const Entry* a, const Entry* b) { return a->recnum < b->recnum; });
  for (const Entry* e : dirty) {
    StoreEntryAt(run_.COUNTS, e->rec, e->recnum);
  }
  entries_ = 0;  // the blocks are kept for the entries to come
  held_.assign(held_.size(), false);
  for (Slot& s : slots_) {
    s.entry = -1;
  }
  mapped_ = 0;
}

}  // namespace korvanex
