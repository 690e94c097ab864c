// A test-only environment that counts the steps by which a run changes files
// and makes a chosen one fail, or ends the process there as a kill would.
#ifndef PLATFORM_FAULT_ENV_H_
#define PLATFORM_FAULT_ENV_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/env.h"

namespace platform {

class FaultEnv final : public Env {
 public:
  // The steps counted; an Open in mode kCreate counts as a create, and
  // SyncDirOf as a sync.
  enum class Step { kWrite, kSync, kRename, kTruncate, kRemove, kCreate };
  static constexpr int kStepKinds = 6;
  // The exit code of a process ended by DieAt: that of a killed process.
  static constexpr int kDieExitCode = 137;

  using Observer = std::function<void(std::uint64_t number, Step kind, const std::string& name)>;

  // Forwards everything to base (not owned), which must outlive this.
  explicit FaultEnv(Env* base);

  // Step number k (counted from 1 over all kinds) returns code without doing
  // anything; with from_then_on, so do all steps after it (a full disk).
  void FailAt(std::uint64_t k, int code, bool from_then_on = false);
  // Step number k ends the process at once with kDieExitCode, undone.
  void DieAt(std::uint64_t k);
  // Only counts.
  void CountOnly();
  // Called before each step is counted and carried out.
  void SetObserver(Observer observer);

  std::uint64_t steps() const { return total_; }
  std::uint64_t steps(Step kind) const { return per_kind_[static_cast<int>(kind)]; }
  void ResetCounts();

  int Open(const std::string& name, OpenMode mode, std::unique_ptr<File>* file) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Remove(const std::string& name) override;
  bool Exists(const std::string& name) override;
  int SyncDirOf(const std::string& name) override;
  DateTime Now() override;
  Console& console() override;
  // Forwarded, not counted: a lock changes no database file.
  int Lock(const std::string& name, bool exclusive, const std::string& owner,
           std::unique_ptr<FileLock>* lock) override;

  // For the files it wraps: 0 to go ahead, or the code to return instead.
  int TakeStep(Step kind, const std::string& name);

 private:
  enum class Action { kNone, kFail, kDie };

  Env* base_;
  Action action_ = Action::kNone;
  std::uint64_t at_ = 0;
  int code_ = 0;
  bool from_then_on_ = false;
  std::uint64_t total_ = 0;
  std::array<std::uint64_t, kStepKinds> per_kind_{};
  Observer observer_;
};

}  // namespace platform

#endif  // PLATFORM_FAULT_ENV_H_
