// An environment that knows what a power cut would take away: per file, the
// writes and truncations since its last sync; per folder, the creates,
// renames and removes since its last folder sync. PowerCut() then rewrites
// the files as the cut would leave them on disk.
//
// The real disk under it is never asked to sync: this environment alone
// decides what survives, so tests need not wait for the disk.
#ifndef TESTING_POWER_LOSS_ENV_H_
#define TESTING_POWER_LOSS_ENV_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/env.h"

namespace testing_support {

class PowerLossEnv final : public platform::Env {
 public:
  enum class Cut {
    // Everything since the last sync is lost.
    kDropAll,
    // The disk kept some of it, chosen by a seed: each unsynced write is
    // kept, lost, or torn (each of its 512-byte sectors kept or not); each
    // truncation kept or not; a folder keeps its unsynced changes up to a
    // point, in the order they were made, as a file system journals them.
    kSeeded,
  };
  // Tells whether a sync of name (a file, or with folder the folder holding
  // name) is to be acknowledged and yet keep nothing: a sync left out.
  using LostSync = std::function<bool(const std::string& name, bool folder)>;

  // Files and everything else go to base (not owned), which must outlive this.
  explicit PowerLossEnv(platform::Env* base);
  ~PowerLossEnv() override;
  PowerLossEnv(const PowerLossEnv&) = delete;
  PowerLossEnv& operator=(const PowerLossEnv&) = delete;

  void LoseSyncs(LostSync lost) { lost_ = std::move(lost); }

  // Puts every file this environment has seen on disk as a power cut now
  // leaves it; afterwards all of it counts as synced.
  void PowerCut(Cut cut, std::uint32_t seed = 0);

  // Changes a power cut now would put at risk, files and folders together.
  std::size_t Unsynced() const;

  int Open(const std::string& name, platform::OpenMode mode,
           std::unique_ptr<platform::File>* file) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Remove(const std::string& name) override;
  bool Exists(const std::string& name) override;
  int SyncDirOf(const std::string& name) override;
  platform::DateTime Now() override;
  platform::Console& console() override;
  // The lock is the operating system's, gone with the process: no power cut
  // touches it, so it is taken on the real disk.
  int Lock(const std::string& name, bool exclusive, const std::string& owner,
           std::unique_ptr<platform::FileLock>* lock) override;

 private:
  struct Inode;
  struct Folder;
  class TrackedFile;

  Folder& FolderOf(const std::string& name);
  // The file now under name, read in from base the first time; null when
  // there is none.
  std::shared_ptr<Inode> Lookup(const std::string& name);
  bool Lost(const std::string& name, bool folder) const { return lost_ && lost_(name, folder); }

  platform::Env* base_;
  std::map<std::string, std::unique_ptr<Folder>> folders_;  // by folder name
  LostSync lost_;
};

}  // namespace testing_support

#endif  // TESTING_POWER_LOSS_ENV_H_
