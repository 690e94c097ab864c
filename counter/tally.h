// Counting a whole log's downloads with one database access per file name.
#ifndef COUNTER_TALLY_H_
#define COUNTER_TALLY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/count_record.h"

namespace korvanex {

struct RunState;
struct Settings;

// Counts downloads into the run's COUNTS as INCREMENT does, one by one, but
// through a table of the entries met in this run: a name is looked up (and
// inserted when new) in the database the first time it comes, in the order
// INCREMENT would; from then on its entry's count and dates change in
// memory, and each changed entry is written back once, when the table fills
// or at Flush. The database then holds exactly what INCREMENT would have
// left; the screen shows the same. A database whose entries do not match
// their keys, or whose free list holds an entry, is counted download by
// download from there on.
class DownloadTally {
  // Twice the most names mapped at once, so that probe runs stay short.
  static constexpr std::size_t kSlots = std::size_t{1} << 14;
  static constexpr std::size_t kMaxMapped = kSlots / 2;

 public:
  // settings and run outlive the tally.
  DownloadTally(const Settings& settings, RunState& run);
  ~DownloadTally();
  DownloadTally(const DownloadTally&) = delete;
  DownloadTally& operator=(const DownloadTally&) = delete;

  // Where a name lives in the table; pure, so that it can be worked out
  // ahead, on any thread.
  static std::uint32_t HashOf(const common::FILENAMEKEY& name);
  // Starts bringing the table's slot for hash into the cache: a count some
  // downloads ahead then finds it there.
  void Prefetch(std::uint32_t hash) const;
  // One download of the 12-character key name on the run's LOGDATE; hash
  // is HashOf(name).
  void Count(const common::FILENAMEKEY& name, std::uint32_t hash);
  // Writes every changed entry into the database and empties the table.
  void Flush();

 private:
  struct Entry {
    common::FILEDBREC rec;
    std::int32_t recnum;
    bool dirty;
  };
  struct Slot {
    common::FILENAMEKEY key;
    std::int32_t entry = -1;
  };

  // Entries live in blocks that never move: a vector that doubles holds its
  // old and its new copy at once while it grows.
  static constexpr std::size_t kBlockShift = 9;
  static constexpr std::size_t kBlockEntries = std::size_t{1} << kBlockShift;

  static std::size_t SlotOf(const common::FILENAMEKEY& key) { return HashOf(key) & (kSlots - 1); }
  Entry& EntryAt(std::int32_t e) {
    const auto i = static_cast<std::size_t>(e);
    return blocks_[i >> kBlockShift][i & (kBlockEntries - 1)];
  }
  // The entry mapped under key, or -1.
  std::int32_t Find(const common::FILENAMEKEY& key, std::size_t slot) const;
  void Map(const common::FILENAMEKEY& key, std::int32_t entry);
  std::int32_t Keep(std::int32_t recnum);
  bool Taken(std::int32_t recnum) const;
  bool Sound(const common::FILENAMEKEY& key) const;
  Entry* Resolve(const common::FILENAMEKEY& name);
  void GiveUp();
  const common::STR8& WorkDate();

  const Settings& settings_;
  RunState& run_;
  std::vector<Slot> slots_;
  std::size_t mapped_ = 0;
  std::vector<std::unique_ptr<Entry[]>> blocks_;
  std::size_t entries_ = 0;  // in use, from the first block on
  std::vector<bool> held_;   // by record number: the table holds that record
  bool one_by_one_ = false;
  bool have_date_ = false;
  common::STR9 date_of_;
  common::STR8 workdate_;
};

}  // namespace korvanex

#endif  // COUNTER_TALLY_H_
