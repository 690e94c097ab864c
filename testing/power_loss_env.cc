/*
 * Simulates power cuts by keeping, beside the real files, a model of what a disk would hold. Each
 * file is an inode with a synced image and an ordered list of later writes and truncations; each
 * folder has synced entries and an ordered list of later changes. Operations go to the base
 * environment first and are noted once they succeed, while syncs only move the model forward.
 * PowerCut() works out the surviving state from the model and writes it back through base. Folder
 * entries and open files share inodes, so unsynced data follows a file through a rename.
 */
#include "testing/power_loss_env.h"

#include <algorithm>
#include <cstddef>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {
namespace {

constexpr std::uint64_t kSector = 512;

// Works on the text alone: "a" gives ".", "/a" gives "/" and "d/a" gives "d". A file must be
// spelled the same way each time to keep one record.
std::string DirOf(const std::string& name) {
  const auto slash = name.find_last_of('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : name.substr(0, slash);
}

// A write or a truncation not yet synced.
struct DataOp {
  bool truncate = false;
  std::uint64_t offset = 0;  // the new size for a truncation
  std::string bytes;
};

// Never shrinks the image, and fills gaps with zeros: 4 bytes at offset 10 of a 6-byte image make
// 14 bytes, with 6 to 9 zero.
void Put(std::string* image, std::uint64_t offset, const char* p, std::size_t n) {
  if (image->size() < offset + n) {
    image->resize(offset + n, '\0');
  }
  image->replace(offset, n, p, n);
}

void Apply(std::string* image, const DataOp& op) {
  if (op.truncate) {
    image->resize(op.offset, '\0');
  } else {
    Put(image, op.offset, op.bytes.data(), op.bytes.size());
  }
}

}  // namespace

// Applying unsynced to synced in order gives the contents as running programs see them, so the
// order of the list matters.
struct PowerLossEnv::Inode {
  std::string synced;  // what the disk holds for sure
  std::vector<DataOp> unsynced;

  void Sync() {
    for (const DataOp& op : unsynced) {
      Apply(&synced, op);
    }
    unsynced.clear();
  }

  // What the disk holds after a cut.
  std::string AfterCut(Cut cut, std::mt19937* rng) const {
    std::string image = synced;
    if (cut == Cut::kDropAll) {
      return image;
    }
    // Each operation meets its own fate, so a later one can survive an earlier one that is lost.
    // With "abcdef" synced, losing a truncation to 0 but keeping a write of "xy" at 0 leaves
    // "xycdef".
    for (const DataOp& op : unsynced) {
      const std::uint32_t fate = (*rng)() % 3;  // 0 lost, 1 kept, 2 torn
      // A truncation cannot be torn, so that draw counts as lost.
      if (fate == 0 || (op.truncate && fate == 2)) {
        continue;
      }
      if (fate == 1) {
        Apply(&image, op);
        continue;
      }
      // Torn: the sectors the write touched reach the disk one by one.
      const std::uint64_t end = op.offset + op.bytes.size();
      for (std::uint64_t at = op.offset; at < end;) {
        // Pieces end at sector boundaries of the file, not of the write: 600 bytes at offset 500
        // split into 500-512, 512-1024 and 1024-1100.
        const std::uint64_t next = std::min(end, (at / kSector + 1) * kSector);
        if ((*rng)() % 2 == 0) {
          Put(&image, at, op.bytes.data() + (at - op.offset), next - at);
        }
        at = next;
      }
    }
    return image;
  }
};

struct PowerLossEnv::Folder {
  using Entries = std::map<std::string, std::shared_ptr<Inode>>;
  // A create (inode set, to empty), a remove (neither) or a rename (to set).
  struct Change {
    std::string name;
    std::string to;
    std::shared_ptr<Inode> inode;
  };

  Entries now;
  Entries synced;
  std::vector<Change> unsynced;
  // Names are not dropped on removal: PowerCut() needs them to delete files that must not survive,
  // and Lookup() to tell a removed name from one not yet loaded.
  std::set<std::string> seen;  // every name that was ever here

  static void Apply(Entries* entries, const Change& c) {
    if (c.inode) {
      (*entries)[c.name] = c.inode;
    } else if (!c.to.empty()) {
      const auto it = entries->find(c.name);
      if (it != entries->end()) {
        (*entries)[c.to] = it->second;
        entries->erase(c.name);
      }
    } else {
      entries->erase(c.name);
    }
  }
  // Keeps the rule that synced plus the unsynced changes, in order, equals now.
  void Note(Change c) {
    seen.insert(c.name);
    if (!c.to.empty()) {
      seen.insert(c.to);
    }
    Apply(&now, c);
    unsynced.push_back(std::move(c));
  }
};

// Writes go to the base file and are noted as unsynced on the inode.
class PowerLossEnv::TrackedFile final : public platform::File {
 public:
  TrackedFile(PowerLossEnv* env, std::unique_ptr<platform::File> base, std::shared_ptr<Inode> inode)
      : env_(env), base_(std::move(base)), inode_(std::move(inode)) {}

  int ReadAt(std::uint64_t offset, void* buf, std::size_t n, std::size_t* got) override {
    return base_->ReadAt(offset, buf, n, got);
  }
  int WriteAt(std::uint64_t offset, const void* buf, std::size_t n) override {
    const int rc = base_->WriteAt(offset, buf, n);
    if (rc == 0) {
      // Copies the bytes, since the caller may reuse buf before the cut.
      inode_->unsynced.push_back({false, offset, std::string(static_cast<const char*>(buf), n)});
    }
    return rc;
  }
  // Reports success even when the sync is to be lost, so the program under test carries on as if
  // its data were durable.
  int Sync() override {
    if (!env_->Lost(Name(), false)) {
      inode_->Sync();
    }
    return 0;
  }
  int Truncate(std::uint64_t size) override {
    const int rc = base_->Truncate(size);
    if (rc == 0) {
      inode_->unsynced.push_back({true, size, {}});
    }
    return rc;
  }
  int Size(std::uint64_t* size) override { return base_->Size(size); }
  int Close() override { return base_->Close(); }
  const std::string& Name() const override { return base_->Name(); }

 private:
  PowerLossEnv* env_;
  std::unique_ptr<platform::File> base_;
  std::shared_ptr<Inode> inode_;
};

PowerLossEnv::PowerLossEnv(platform::Env* base) : base_(base) {}

// Defined here because destroying the folder map needs the complete Folder type.
PowerLossEnv::~PowerLossEnv() = default;

PowerLossEnv::Folder& PowerLossEnv::FolderOf(const std::string& name) {
  auto& folder = folders_[DirOf(name)];
  if (!folder) {
    folder = std::make_unique<Folder>();
  }
  return *folder;
}

// Call this before changing the file in base: the contents found on first sight become the synced
// state that a cut falls back to.
std::shared_ptr<PowerLossEnv::Inode> PowerLossEnv::Lookup(const std::string& name) {
  Folder& folder = FolderOf(name);
  if (const auto it = folder.now.find(name); it != folder.now.end()) {
    return it->second;
  }
  if (folder.seen.count(name) != 0 || !base_->Exists(name)) {
    return nullptr;
  }
  // A file from before: on disk for sure.
  auto inode = std::make_shared<Inode>();
  std::unique_ptr<platform::File> f;
  if (base_->Open(name, platform::OpenMode::kRead, &f) == 0) {
    std::uint64_t size = 0;
    std::size_t got = 0;
    f->Size(&size);
    inode->synced.resize(size);
    f->ReadAt(0, inode->synced.data(), size, &got);
    inode->synced.resize(got);
    f->Close();
  }
  folder.seen.insert(name);
  folder.now[name] = inode;
  folder.synced[name] = inode;
  return inode;
}

int PowerLossEnv::Open(const std::string& name, platform::OpenMode mode,
                       std::unique_ptr<platform::File>* file) {
  std::shared_ptr<Inode> inode;
  if (mode != platform::OpenMode::kRead) {
    inode = Lookup(name);
  }
  // Files opened for reading are handed out unwrapped, as they add nothing to the model.
  if (const int rc = base_->Open(name, mode, file); rc != 0 || mode == platform::OpenMode::kRead) {
    return rc;
  }
  if (mode == platform::OpenMode::kCreate) {
    if (inode) {
      // Creating over an existing file keeps its inode and counts as a truncation, so a cut can
      // bring the old contents back.
      inode->unsynced.push_back({true, 0, {}});
    } else {
      inode = std::make_shared<Inode>();
      FolderOf(name).Note({name, {}, inode});
    }
  }
  if (!inode) {
    // Opened for writing, yet not there a moment ago: someone else made it.
    inode = std::make_shared<Inode>();
    FolderOf(name).Note({name, {}, inode});
  }
  *file = std::make_unique<TrackedFile>(this, std::move(*file), std::move(inode));
  return 0;
}

int PowerLossEnv::Rename(const std::string& from, const std::string& to) {
  const std::shared_ptr<Inode> inode = Lookup(from);
  // Loads the file about to be replaced, so that a cut which loses the rename can restore it.
  Lookup(to);
  if (const int rc = base_->Rename(from, to); rc != 0) {
    return rc;
  }
  if (DirOf(from) == DirOf(to)) {
    // One change, so a cut keeps the whole rename or none of it.
    FolderOf(from).Note({from, to, nullptr});
  } else {
    // Across folders these are two changes in separate lists, so a seeded cut may leave the file
    // under both names or under neither.
    FolderOf(from).Note({from, {}, nullptr});
    FolderOf(to).Note({to, {}, inode ? inode : std::make_shared<Inode>()});
  }
  return 0;
}

int PowerLossEnv::Remove(const std::string& name) {
  Lookup(name);
  if (const int rc = base_->Remove(name); rc != 0) {
    return rc;
  }
  FolderOf(name).Note({name, {}, nullptr});
  return 0;
}

bool PowerLossEnv::Exists(const std::string& name) {
  return base_->Exists(name);
}

int PowerLossEnv::SyncDirOf(const std::string& name) {
  if (!Lost(name, true)) {
    Folder& folder = FolderOf(name);
    // Makes names durable, not contents: a new file written and never synced, but with its folder
    // synced, comes back empty after kDropAll.
    folder.synced = folder.now;
    folder.unsynced.clear();
  }
  return 0;
}

platform::DateTime PowerLossEnv::Now() {
  return base_->Now();
}

platform::Console& PowerLossEnv::console() {
  return base_->console();
}

int PowerLossEnv::Lock(const std::string& name, bool exclusive, const std::string& owner,
                       std::unique_ptr<platform::FileLock>* lock) {
  return base_->Lock(name, exclusive, owner, lock);
}

std::size_t PowerLossEnv::Unsynced() const {
  std::size_t n = 0;
  // An inode usually appears in both now and synced, and must count once. A new file with one
  // write gives 2: its creation and the write.
  std::set<const Inode*> counted;
  for (const auto& [dir, folder] : folders_) {
    n += folder->unsynced.size();
    for (const auto* entries : {&folder->now, &folder->synced}) {
      for (const auto& [name, inode] : *entries) {
        if (counted.insert(inode.get()).second) {
          n += inode->unsynced.size();
        }
      }
    }
  }
  return n;
}

void PowerLossEnv::PowerCut(Cut cut, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::map<const Inode*, std::string> images;
  for (auto& [dir, folder] : folders_) {
    Folder::Entries kept = folder->synced;
    if (cut == Cut::kSeeded) {
      // With 3 unsynced changes this draws 0 to 3, so none or all may survive.
      const std::size_t upto = rng() % (folder->unsynced.size() + 1);
      for (std::size_t i = 0; i < upto; ++i) {
        Folder::Apply(&kept, folder->unsynced[i]);
      }
    }
    // Covers seen rather than kept, because names that did not survive must also be deleted from
    // base. Folders and names come in sorted order, so the same seed and history give the same
    // result.
    for (const std::string& name : folder->seen) {
      const auto it = kept.find(name);
      if (it == kept.end()) {
        if (base_->Exists(name)) {
          base_->Remove(name);
        }
        continue;
      }
      // One image per inode, so a file left under two names has the same contents in both.
      auto image = images.find(it->second.get());
      if (image == images.end()) {
        image = images.emplace(it->second.get(), it->second->AfterCut(cut, &rng)).first;
      }
      std::unique_ptr<platform::File> f;
      if (base_->Open(name, platform::OpenMode::kCreate, &f) == 0) {
        f->WriteAt(0, image->second.data(), image->second.size());
        f->Close();
      }
    }
    // What the cut left is all there is now.
    for (auto& [name, inode] : kept) {
      inode->synced = images[inode.get()];
      inode->unsynced.clear();
    }
    folder->now = kept;
    folder->synced = std::move(kept);
    folder->unsynced.clear();
  }
}

}  // namespace testing_support
