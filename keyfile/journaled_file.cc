/*
 * Presents one opening of an overlay's file as an ordinary file by passing calls on with the
 * handle given at construction. Reads take a shorter way through the block cache the overlay hands
 * out, which is kept until the overlay's epoch changes. Writes, truncation and size queries go to
 * the overlay itself.
 */
#include "keyfile/journaled_file.h"

#include <utility>

namespace keyfile {
namespace {

class JournaledFile final : public CachedFileBase {
 public:
  // epoch_ is read through overlay_, as the parameter has been moved from by then. This needs
  // overlay_ to be declared before epoch_.
  JournaledFile(std::shared_ptr<FileOverlay> overlay, FileOverlay::Handle h, std::string name)
      : overlay_(std::move(overlay)),
        handle_(h),
        name_(std::move(name)),
        epoch_(&overlay_->CacheEpoch()) {}
  // After an explicit Close this one merely gets kFileNotOpen, which is ignored.
  ~JournaledFile() override { overlay_->Close(handle_); }
  JournaledFile(const JournaledFile&) = delete;
  JournaledFile& operator=(const JournaledFile&) = delete;

  int ReadAt(std::uint64_t offset, void* buf, std::size_t n, std::size_t* got) override {
    // Without a cache the read goes to the overlay, which reports the error if the handle is no
    // longer open.
    if (BlockCache* c = FastCache(); c != nullptr) {
      *got = 0;
      return c->Read(offset, buf, n, got);
    }
    return overlay_->ReadAt(handle_, offset, buf, n, got);
  }
  int WriteAt(std::uint64_t offset, const void* buf, std::size_t n) override {
    return overlay_->WriteAt(handle_, offset, buf, n);
  }
  int Sync() override { return overlay_->Sync(handle_); }
  int Truncate(std::uint64_t size) override { return overlay_->Truncate(handle_, size); }
  int Size(std::uint64_t* size) override { return overlay_->Size(handle_, size); }
  int Close() override { return overlay_->Close(handle_); }
  const std::string& Name() const override { return name_; }
  BlockCache* cache() override { return overlay_->Cache(handle_); }
  void WillRead(std::uint64_t offset, std::size_t n) override {
    if (BlockCache* c = FastCache(); c != nullptr) {
      c->WillRead(offset, n);
    }
  }

 private:
  // Reads are what a walk does most: they go to the cache the overlay gave,
  // asked for again only when the overlay says it may have gone.
  BlockCache* FastCache() {
    // fast_known_ forces the first lookup even when the epoch equals the initial 0, and lets a
    // null answer be remembered too.
    if (const std::uint64_t now = *epoch_; !fast_known_ || now != fast_epoch_) {
      fast_ = overlay_->Cache(handle_);
      fast_epoch_ = now;
      fast_known_ = true;
    }
    return fast_;
  }

  std::shared_ptr<FileOverlay> overlay_;
  FileOverlay::Handle handle_;
  std::string name_;
  const std::uint64_t* epoch_;  // the overlay's, which this file keeps alive
  BlockCache* fast_ = nullptr;
  std::uint64_t fast_epoch_ = 0;
  bool fast_known_ = false;
};

}  // namespace

std::unique_ptr<platform::File> NewJournaledFile(std::shared_ptr<FileOverlay> overlay,
                                                 FileOverlay::Handle h, std::string name) {
  return std::make_unique<JournaledFile>(std::move(overlay), h, std::move(name));
}

}  // namespace keyfile
