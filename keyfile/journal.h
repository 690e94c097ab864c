// The rollback journal of a dataset: makes every change to its data file and
// index file between two commits all or nothing.
//
// The journal is an undo log. Writes to a journaled file go to its one
// cache, a BlockCache of bounded size. Before any byte of a file is
// overwritten (or the file grows, is created or renamed), what it held is
// appended to the journal, streamed in bounded segments, and the journal
// reaches the disk; only then is the file changed. That happens when a
// changed block has to give way, when the changed bytes pass a threshold,
// and at Commit, which then commits the files and removes the journal: that
// removal is the commit point. A journal found at start-up belongs to a run
// that stopped in between; Recover undoes that run.
//
// Each file's length and checksum at the transaction's start go into the
// journal first, so that recovery never rolls back files the journal was
// not written for. The journal's bytes: journal_format.h; undoing a run:
// journal_recovery.h; the files Wrap returns: journaled_file.h.
#ifndef KEYFILE_JOURNAL_H_
#define KEYFILE_JOURNAL_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "keyfile/file_cache.h"
#include "keyfile/journal_recovery.h"
#include "keyfile/recovery.h"
#include "platform/env.h"

namespace keyfile {

class Journal {
 public:
  struct Options {
    // Changed bytes, all files together, above which they are spilled to
    // the files early.
    std::size_t spill_threshold = DefaultSpillThreshold();
    // The size of each file's cache.
    std::size_t cache_capacity = DefaultFileCacheCapacity();
  };

  // 16 MiB: more than the caches hold, so that by default changes reach
  // the files only at a commit or when a changed block gives way.
  // SetDefaultSpillThreshold (for tests) changes it for every journal made
  // later; 0 restores it.
  static std::size_t DefaultSpillThreshold();
  static void SetDefaultSpillThreshold(std::size_t bytes);

  // RecoverJournal, for the dataset a journal of these names would cover.
  static RecoverResult Recover(const std::string& data_name, const std::string& index_name,
                               const std::vector<std::string>& rename_targets = {},
                               const std::vector<std::string>& companions = {});

  Journal(std::string data_name, std::string index_name,
          std::vector<std::string> rename_targets = {});
  Journal(std::string data_name, std::string index_name, std::vector<std::string> rename_targets,
          Options options);
  // Writes nothing: uncommitted changes in memory are lost, spilled ones
  // stay undoable through the journal on disk.
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Takes a companion file into the transactions from now on: a file of the
  // program's own that must change together with the dataset. Recovery must
  // then be told its name. Refused (access denied) for the journal's own
  // name or a rename target.
  int Cover(const std::string& name);

  // Returns a file that journals every change to real, reading and writing
  // through its cache, when real is one of
  // the files covered (by Name()); any other file comes back as it is.
  // Sync() of the result does nothing and Close() is completed by Commit():
  // the dataset commits both files together. The cache's blocks are of
  // shape.
  std::unique_ptr<platform::File> Wrap(std::unique_ptr<platform::File> real, CacheShape shape = {});

  // Call right before a covered file is created or truncated: saves
  // whether it exists and what it holds, and puts that on disk.
  int NoteFile(const std::string& name);

  // Renames a dataset file to one of the rename targets, journaled first. A
  // target that exists already is refused with 5 (access denied), as the
  // rename would replace it. When the rename fails the journal is as before.
  int Rename(const std::string& from, const std::string& to);

  // Writes the changed blocks into the files, their old bytes journaled
  // first. Done by itself when the changed bytes pass the threshold or a
  // changed block has to give way.
  int Spill();

  // Makes every change since the last commit durable and removes the
  // journal. Writes nothing at all when nothing changed.
  int Commit();

  const std::string& name() const;

  // After a failed I/O step the journal refuses further work with that code,
  // so that a damaged transaction is never committed.
  int error() const;

  // Gives up the transaction: drops the pending changes and undoes, through
  // the journal on disk, those already written. kNone when nothing had
  // changed, kRolledBack when undone; otherwise as Recover, the journal then
  // left for the next start. The journal does no more work afterwards.
  RecoverResult Rollback();

 private:
  class Impl;
  // Shared with the files Wrap returns, which outlive the journal harmlessly.
  std::shared_ptr<Impl> impl_;
};

}  // namespace keyfile

#endif  // KEYFILE_JOURNAL_H_
