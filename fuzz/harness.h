// What every fuzz target shares: a scratch folder on a memory file system,
// an environment that keeps the programs inside it and captures their
// console, and the one way a target reports a finding.
#ifndef FUZZ_HARNESS_H_
#define FUZZ_HARNESS_H_

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "testing/capture_env.h"

namespace kvx_fuzz {

// A folder of this process's own, emptied by Reset() before every input.
class Scratch {
 public:
  // name distinguishes the targets, so that parallel jobs never meet.
  explicit Scratch(const std::string& name);
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // Removes every file from the folder.
  void Reset();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, std::string_view bytes) const;
  // The whole file; empty, with *present false, when it is missing.
  std::string Read(const std::string& name, bool* present = nullptr) const;

 private:
  std::string path_;
};

// Captures the console like CaptureEnv, but refuses every name that could
// reach outside the current folder (a path, "." or ".."), so that hostile
// command-line words can only touch the scratch folder.
class ConfinedEnv : public testing_support::CaptureEnv {
 public:
  int Open(const std::string& name, platform::OpenMode mode,
           std::unique_ptr<platform::File>* file) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Remove(const std::string& name) override;
  bool Exists(const std::string& name) override;
  int SyncDirOf(const std::string& name) override;

  // Every name the program opened for writing, renamed or removed, refused
  // ones included.
  std::set<std::string> changed;
};

// True when name stays inside the current folder.
bool IsConfinedName(const std::string& name);

// Runs a program's main module in folder dir through platform::RunProgram
// with a ConfinedEnv, a fixed clock and a fresh screen; returns its exit
// code. Anything but a ProgramExit that leaves the body passes through.
// When changed is given it receives the names the run changed.
int RunConfined(const testing_support::ProgramBody& body, const std::vector<std::string>& args,
                const std::string& dir, std::set<std::string>* changed = nullptr);

// Exit codes a program may end with on hostile input: a complete run, the
// help screen or a refusal, the engine's fatal path, and the run time's
// file and I/O failures.
bool IsCleanExit(int code);

// Reports a broken promise (an unclean exit, a damaged database, lost data)
// and aborts, so that the fuzzer keeps the input.
[[noreturn]] void Finding(const std::string& what);

// The input cut into the parts before each separator byte; at most max
// parts, the last one taking the rest.
std::vector<std::string> Split(std::string_view bytes, std::string_view separators,
                               std::size_t max);

// The database check every target applies after a complete run: the index
// and data file in the folder are sound; otherwise a Finding naming who.
void ExpectSoundDatabase(const Scratch& scratch, const std::string& who);
// The same check as a result: true when the count database in the folder is
// sound.
bool DatabaseIsSound(const Scratch& scratch);

}  // namespace kvx_fuzz

#endif  // FUZZ_HARNESS_H_
