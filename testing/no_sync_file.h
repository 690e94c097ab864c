// A file whose commits cost nothing, for tests that prove what processes that
// stop leave behind (the next process reads the system's cache) rather than
// what survives a power cut: waiting for the disk would only slow them down.
#ifndef TESTING_NO_SYNC_FILE_H_
#define TESTING_NO_SYNC_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/env.h"

namespace testing_support {

// Forwards everything to base; tests override what they change.
class ForwardingFile : public platform::File {
 public:
  explicit ForwardingFile(std::unique_ptr<platform::File> base) : base_(std::move(base)) {}
  int ReadAt(std::uint64_t offset, void* buf, std::size_t n, std::size_t* got) override {
    return base_->ReadAt(offset, buf, n, got);
  }
  int WriteAt(std::uint64_t offset, const void* buf, std::size_t n) override {
    return base_->WriteAt(offset, buf, n);
  }
  int Sync() override { return base_->Sync(); }
  int Truncate(std::uint64_t size) override { return base_->Truncate(size); }
  int Size(std::uint64_t* size) override { return base_->Size(size); }
  int Close() override { return base_->Close(); }
  const std::string& Name() const override { return base_->Name(); }
  bool Streamed() const override { return base_->Streamed(); }

 private:
  std::unique_ptr<platform::File> base_;
};

// Forwards everything to base except Sync, which does nothing.
class NoSyncFile final : public ForwardingFile {
 public:
  using ForwardingFile::ForwardingFile;
  int Sync() override { return 0; }
};

}  // namespace testing_support

#endif  // TESTING_NO_SYNC_FILE_H_
