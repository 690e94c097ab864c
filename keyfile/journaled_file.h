// What the engine holds in place of a journaled dataset file: a File whose
// reads and writes go to the transaction that journals it.
#ifndef KEYFILE_JOURNALED_FILE_H_
#define KEYFILE_JOURNALED_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "keyfile/file_cache.h"
#include "platform/env.h"

namespace keyfile {

// The transaction's side of its journaled files. A handle names one opening
// of one covered file; once that opening is closed, the file opened again or
// the transaction shut down, every call on it gives kFileNotOpen.
class FileOverlay {
 public:
  struct Handle {
    int slot = 0;
    std::uint64_t generation = 0;
  };

  // As platform::File's, over the file with the pending changes applied.
  virtual int ReadAt(Handle h, std::uint64_t offset, void* buf, std::size_t n,
                     std::size_t* got) = 0;
  virtual int WriteAt(Handle h, std::uint64_t offset, const void* buf, std::size_t n) = 0;
  virtual int Truncate(Handle h, std::uint64_t size) = 0;
  virtual int Size(Handle h, std::uint64_t* size) = 0;
  // Durability comes with the commit: only reports a failed transaction.
  virtual int Sync(Handle h) = 0;
  // Ends the opening; the real file is closed by the commit.
  virtual int Close(Handle h) = 0;
  // A count that changes whenever a cache Cache() gave out may have gone or
  // stopped being the way to the file: until it changes, a file may keep
  // using the cache it was given.
  virtual const std::uint64_t& CacheEpoch() const = 0;
  // The cache of the file open as h, or null once it is not.
  virtual BlockCache* Cache(Handle h) = 0;

 protected:
  ~FileOverlay() = default;
};

// The file named name, open as h in overlay; destroying it closes h. It is a
// CachedFileBase.
std::unique_ptr<platform::File> NewJournaledFile(std::shared_ptr<FileOverlay> overlay,
                                                 FileOverlay::Handle h, std::string name);

}  // namespace keyfile

#endif  // KEYFILE_JOURNALED_FILE_H_
