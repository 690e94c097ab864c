/*
 * Rolls a dataset back to what it held before an interrupted run by applying the journal's entries
 * from last to first. The journal is read and decoded whole, its names and ranges are checked, and
 * the rollback is rehearsed on in-memory images that must match the lengths and CRCs the journal
 * noted. Only then does the same backward walk go over the real files. These are synced and
 * closed, and their directories synced, before the journal is removed, so a rollback that stops
 * part way still finds its journal.
 */
#include "keyfile/journal_recovery.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "keyfile/crc32.h"
#include "keyfile/file_contents.h"
#include "keyfile/journal.h"
#include "keyfile/journal_format.h"
#include "platform/env.h"
#include "platform/error_codes.h"

namespace keyfile {
namespace {

using platform::Env;
using platform::File;
using platform::OpenMode;

// A journal larger than this was not written by us.
constexpr std::uint64_t kMaxJournalSize = std::uint64_t{1} << 32;
// A dataset file larger than this is not ours to roll back in memory.
constexpr std::uint64_t kMaxFileSize = std::uint64_t{1} << 31;

}  // namespace

// Returns made before the second backward walk leave the dataset files unwritten. A kFailed from
// inside that walk can leave them partly rolled back, with the journal still in place.
RecoverResult RecoverJournal(const std::string& data_name, const std::string& index_name,
                             const std::vector<std::string>& rename_targets,
                             const std::vector<std::string>& companions) {
  Env* env = platform::GetEnv();
  const std::string jname = JournalName(data_name);
  if (!env->Exists(jname)) {
    // Something that is not a file may stand under the name (a folder): no
    // journal could be written there, so no run can start.
    std::unique_ptr<File> probe;
    const int rc = env->Open(jname, OpenMode::kRead, &probe);
    // Only these two codes show that the name is free. Any other outcome, a successful open
    // included, is reported as kBlocked with rc as its error.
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
    // Tested before the read, so that an oversized journal costs no memory.
    if (size > kMaxJournalSize) {
      return {RecoverResult::kRejected, 0};
    }
    if (const int rc = ReadExactly(*jf, 0, static_cast<std::size_t>(size), &data); rc != 0) {
      return failed(rc);
    }
    // Closed before the journal may be removed below, since some systems refuse to delete an open
    // file.
    jf->Close();
  }
  std::vector<JournalEntry> entries;
  int segments = 0;
  if (!DecodeJournal(data, &entries, &segments)) {
    return {RecoverResult::kRejected, 0};
  }
  if (segments == 0) {
    // Stopped while its first spill was written: no database byte was touched.
    if (const int rc = env->Remove(jname); rc != 0) {
      return failed(rc);
    }
    // Without the directory sync, a crash could bring the removed journal back.
    if (const int rc = env->SyncDirOf(jname); rc != 0) {
      return failed(rc);
    }
    return {RecoverResult::kDiscarded, 0};
  }
  auto is_file = [&](const std::string& n) {
    return n == data_name || n == index_name ||
           std::find(companions.begin(), companions.end(), n) != companions.end();
  };
  // Saved bytes lie within the length noted for that life of the file, and
  // each file's checksum comes before anything else about it.
  std::map<std::string, std::uint64_t> noted_length;
  std::set<std::string> checked;
  for (const JournalEntry& e : entries) {
    // A kCheck passes only as the first one for its name, because insert reports false for a
    // duplicate. Any other entry passes only after its file's kCheck.
    bool ok = is_file(e.name) &&
              (e.type == kCheck ? checked.insert(e.name).second : checked.count(e.name) == 1);
    switch (e.type) {
      case kCheck:
        break;
      case kFileState:
        // A file that did not exist counts as length 0, so no saved byte can belong to that life.
        noted_length[e.name] = e.existed ? e.length : 0;
        break;
      case kSaved: {
        const auto it = noted_length.find(e.name);
        // With a noted length of 4096, 512 bytes saved at 3584 end at 4096 and pass, while at 3585
        // they end at 4097 and the journal is rejected.
        ok = ok && it != noted_length.end() && e.offset + e.bytes.size() <= it->second;
        break;
      }
      case kRename:
        ok = ok && !is_file(e.to) &&
             std::find(rename_targets.begin(), rename_targets.end(), e.to) != rename_targets.end();
        // The rename ends this life of the name: saved bytes after it need a new kFileState first.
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
    // Asked once, before the second walk renames anything, so that both walks judge each rename
    // alike.
    in_effect[i] = env->Exists(entries[i].to);
    if (!in_effect[i]) {
      // emplace does not overwrite, so the earliest such rename stays. If it is entry 2, entries 3
      // and 4 of that name are skipped and entry 1 is still applied.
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
    // Each file is read at its first use and changed in memory from then on. A missing file gives
    // an empty image with exists false.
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
          // Ends as kFailed while nothing has been written yet.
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
    // The test comes before the decrement, so the body sees n - 1 down to 0 and an empty list is
    // not entered.
    for (std::size_t i = n; i-- > 0;) {
      const JournalEntry& e = entries[i];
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
          // The run may have shortened the file: 200 bytes saved at 1000 grow a 1000-byte image to
          // 1200.
          if (e.offset + e.bytes.size() > im->bytes.size()) {
            im->bytes.resize(static_cast<std::size_t>(e.offset + e.bytes.size()), '\0');
          }
          std::memcpy(im->bytes.data() + e.offset, e.bytes.data(), e.bytes.size());
          break;
        // Going backwards, this comes after the saved bytes that follow it in the journal, and
        // sets the length they belong to.
        case kFileState:
          im->exists = e.existed;
          im->bytes.resize(e.existed ? static_cast<std::size_t>(e.length) : 0, '\0');
          break;
        case kRename: {
          Image* to = nullptr;
          // im stays valid although this load may insert, because std::map does not move its
          // nodes.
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
    for (const JournalEntry& e : entries) {
      if (e.type != kCheck) {
        continue;
      }
      Image* im = nullptr;
      if (const int rc = load(e.name, &im); rc != 0) {
        return failed(rc);
      }
      // A file that should be absent only has to be absent. For the others the length is compared
      // first, which spares the CRC when it differs.
      if (im->exists != e.existed ||
          (im->exists && (im->bytes.size() != e.length || Crc32(im->bytes) != e.crc))) {
        return {RecoverResult::kMismatch, 0};
      }
    }
  }

  // Handles stay open from entry to entry, so a file with many saved ranges is not opened and
  // synced for each.
  std::map<std::string, std::unique_ptr<File>> open;
  auto get = [&](const std::string& name, File** f) {
    auto& slot = open[name];
    if (!slot) {
      const OpenMode mode = env->Exists(name) ? OpenMode::kReadWrite : OpenMode::kCreate;
      if (const int rc = env->Open(name, mode, &slot); rc != 0) {
        // Takes out the empty slot that operator[] made, so that what remains in open holds a
        // file.
        open.erase(name);
        return rc;
      }
    }
    *f = slot.get();
    return 0;
  };
  // Closes even when the sync failed, and reports the sync's error first. A name that is not open
  // counts as success.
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
    const JournalEntry& e = entries[i];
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
          // open is keyed by name, so a handle kept across the rename would stand for the wrong
          // file. Later steps open the name again.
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
    // The argument refers to the key of the node that drop erases. This works because drop uses
    // the name only for its find, before the erase.
    if (const int rc = drop(open.begin()->first); rc != 0) {
      return failed(rc);
    }
  }
  // Creations, removals and renames must be durable before the journal goes, or a crash could lose
  // both them and the means to redo them.
  for (const std::string* name : {&data_name, &index_name}) {
    if (const int rc = env->SyncDirOf(*name); rc != 0) {
      return failed(rc);
    }
  }
  for (const std::string& name : companions) {
    if (const int rc = env->SyncDirOf(name); rc != 0) {
      return failed(rc);
    }
  }
  if (const int rc = env->Remove(jname); rc != 0) {
    return {RecoverResult::kJournalKept, rc};
  }
  // The files are already rolled back here; a failure only leaves it open whether the journal's
  // removal will last.
  if (const int rc = env->SyncDirOf(jname); rc != 0) {
    return failed(rc);
  }
  return {RecoverResult::kRolledBack, 0};
}

}  // namespace keyfile
