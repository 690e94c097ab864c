/*
 * Passes file operations on to another environment, but first takes creates, writes, syncs,
 * truncations, renames and removes through TakeStep, which numbers them and decides whether they
 * go ahead, fail or end the process. Open wraps the files it hands out, so that work on an open
 * file shares one numbering with work on names. The counters are plain members without locking.
 */
#include "platform/fault_env.h"

#include <unistd.h>

#include <utility>

#include "platform/error_codes.h"

namespace platform {
namespace {

// Keeps a bare pointer to the environment that opened it, which must therefore outlive the file;
// the wrapped file is owned.
class FaultFile final : public File {
 public:
  FaultFile(FaultEnv* env, std::unique_ptr<File> base) : env_(env), base_(std::move(base)) {}

  int ReadAt(std::uint64_t offset, void* buf, std::size_t n, std::size_t* got) override {
    return base_->ReadAt(offset, buf, n, got);
  }
  int WriteAt(std::uint64_t offset, const void* buf, std::size_t n) override {
    // The step is taken before the wrapped file is touched, so an injected failure leaves no
    // partly written bytes.
    if (const int rc = env_->TakeStep(FaultEnv::Step::kWrite, base_->Name()); rc != 0) {
      return rc;
    }
    return base_->WriteAt(offset, buf, n);
  }
  int Sync() override {
    if (const int rc = env_->TakeStep(FaultEnv::Step::kSync, base_->Name()); rc != 0) {
      return rc;
    }
    return base_->Sync();
  }
  int Truncate(std::uint64_t size) override {
    if (const int rc = env_->TakeStep(FaultEnv::Step::kTruncate, base_->Name()); rc != 0) {
      return rc;
    }
    return base_->Truncate(size);
  }
  int Size(std::uint64_t* size) override { return base_->Size(size); }
  int Close() override { return base_->Close(); }
  const std::string& Name() const override { return base_->Name(); }

 private:
  FaultEnv* env_;
  std::unique_ptr<File> base_;
};

}  // namespace

FaultEnv::FaultEnv(Env* base) : base_(base) {}

void FaultEnv::FailAt(std::uint64_t k, int code, bool from_then_on) {
  action_ = Action::kFail;
  at_ = k;
  code_ = code;
  from_then_on_ = from_then_on;
}

void FaultEnv::DieAt(std::uint64_t k) {
  action_ = Action::kDie;
  at_ = k;
}

void FaultEnv::CountOnly() {
  action_ = Action::kNone;
}

void FaultEnv::SetObserver(Observer observer) {
  observer_ = std::move(observer);
}

// The chosen action and its step number stay in force: after FailAt(3, ...) and a reset, the third
// step from here fails.
void FaultEnv::ResetCounts() {
  total_ = 0;
  per_kind_.fill(0);
}

int FaultEnv::TakeStep(Step kind, const std::string& name) {
  const std::uint64_t number = total_ + 1;
  // total_ is still the old count here, so an observer that calls steps() gets number - 1.
  if (observer_) {
    observer_(number, kind, name);
  }
  total_ = number;
  ++per_kind_[static_cast<int>(kind)];
  switch (action_) {
    case Action::kNone:
      return 0;
    case Action::kFail:
      // With at_ = 3, steps 1 and 2 go ahead and step 3 returns code_; step 4 goes ahead again
      // unless from_then_on_ is set.
      return number == at_ || (from_then_on_ && number > at_) ? code_ : 0;
    case Action::kDie:
      // _exit runs no destructors or atexit handlers and flushes no stdio buffers, so nothing gets
      // tidied up on the way out.
      if (number == at_) {
        ::_exit(kDieExitCode);
      }
      return 0;
  }
  return 0;
}

int FaultEnv::Open(const std::string& name, OpenMode mode, std::unique_ptr<File>* file) {
  // Cleared first, so that a failed open leaves the caller with a null pointer.
  file->reset();
  if (mode == OpenMode::kCreate) {
    // Failing before the base opens the file keeps an existing one from being truncated.
    if (const int rc = TakeStep(Step::kCreate, name); rc != 0) {
      return rc;
    }
  }
  std::unique_ptr<File> base;
  if (const int rc = base_->Open(name, mode, &base); rc != 0) {
    return rc;
  }
  *file = std::make_unique<FaultFile>(this, std::move(base));
  return 0;
}

int FaultEnv::Rename(const std::string& from, const std::string& to) {
  if (const int rc = TakeStep(Step::kRename, from); rc != 0) {
    return rc;
  }
  return base_->Rename(from, to);
}

int FaultEnv::Remove(const std::string& name) {
  if (const int rc = TakeStep(Step::kRemove, name); rc != 0) {
    return rc;
  }
  return base_->Remove(name);
}

bool FaultEnv::Exists(const std::string& name) {
  return base_->Exists(name);
}

int FaultEnv::SyncDirOf(const std::string& name) {
  if (const int rc = TakeStep(Step::kSync, name); rc != 0) {
    return rc;
  }
  return base_->SyncDirOf(name);
}

DateTime FaultEnv::Now() {
  return base_->Now();
}

Console& FaultEnv::console() {
  return base_->console();
}

int FaultEnv::Lock(const std::string& name, bool exclusive, const std::string& owner,
                   std::unique_ptr<FileLock>* lock) {
  return base_->Lock(name, exclusive, owner, lock);
}

}  // namespace platform
