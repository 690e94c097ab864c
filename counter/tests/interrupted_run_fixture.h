// Shared by the tests of interrupted runs: count database folders that have
// lived a while, the counter run in a child process that is stopped, failed
// or cut off from power at a chosen step, and the database read back in the
// bytes and the meaning that must survive.
#ifndef COUNTER_TESTS_INTERRUPTED_RUN_FIXTURE_H_
#define COUNTER_TESTS_INTERRUPTED_RUN_FIXTURE_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "keyfile/journal.h"
#include "platform/env.h"
#include "platform/fault_env.h"
#include "testing/capture_env.h"
#include "testing/no_sync_file.h"
#include "testing/power_loss_env.h"
#include "testing/sanitized.h"

namespace counter_test {

inline constexpr char kDat[] = "FILENBR.DAT";
inline constexpr char kIdx[] = "FILENBR.IDX";
inline constexpr char kJnl[] = "FILENBR.JNL";
inline constexpr char kOld[] = "OLDDATA.DAT";
inline constexpr char kPos[] = "FILENBR.POS";
inline constexpr std::size_t kDatRecord = 46;
inline constexpr std::size_t kIdxRecord = 1601;
inline constexpr char kRecoveryLine[] =
    "The last run was interrupted: its changes to the count database were undone";

using testing_support::kSanitized;

// Every file of a folder with its bytes.
using Files = std::map<std::string, std::string>;

Files Snapshot(const std::filesystem::path& dir);
void Restore(const std::filesystem::path& dir, const Files& files);

// Real files and a captured console, but no syncs: what these runs prove
// concerns processes that stop, whose written bytes the next process reads
// from the system's cache; waiting for the disk would only slow them down.
// The fault injector above still counts every sync as a step.
class NoSyncEnv final : public testing_support::CaptureEnv {
 public:
  int Open(const std::string& name, platform::OpenMode mode,
           std::unique_ptr<platform::File>* file) override {
    const int rc = CaptureEnv::Open(name, mode, file);
    if (rc == 0) {
      *file = std::make_unique<testing_support::NoSyncFile>(std::move(*file));
    }
    return rc;
  }
  int SyncDirOf(const std::string&) override { return 0; }
};

// A program run in-process in dir under a NoSyncEnv, at the test clock.
testing_support::InProcessResult RunHere(const testing_support::ProgramBody& body,
                                         const std::vector<std::string>& args,
                                         const std::filesystem::path& dir);

// ---------------------------------------------------------------------------
// The counter in a child process under the fault injector.

struct Fault {
  enum Kind { kCount, kDie, kFail, kPowerCut } kind = kCount;
  std::uint64_t at = 0;  // a step past the run's last: the power fails after it
  bool from_then_on = false;
  // For kPowerCut: what the disk keeps of what was not synced, and the syncs
  // that keep nothing.
  testing_support::PowerLossEnv::Cut cut = testing_support::PowerLossEnv::Cut::kDropAll;
  std::uint32_t seed = 0;
  testing_support::PowerLossEnv::LostSync lost = {};
};

struct ChildResult {
  int exit_code = -1;
  // Only from a child that ran to its end:
  std::uint64_t steps = 0;
  std::vector<std::string> trace;  // one line per step: its kind and file
  std::string screen;
};

const char* StepName(platform::FaultEnv::Step kind);

// Runs body (a program's main module) on args in dir, in a child process.
ChildResult RunChild(const std::filesystem::path& dir, const testing_support::ProgramBody& body,
                     const std::vector<std::string>& args, const Fault& fault);

// The failures recorded in the running test so far.
int FailureParts();
// Step k of a counted run, as "kind file".
std::string Describe(const ChildResult& counted, std::uint64_t k);
// The steps at which to cut a run of n steps: every one, or with gap > 1
// every gap-th; the last few always, since they cut the run after its
// commit point; and, when near_journal, every step within 20 after each
// step on the journal, where the run moves from one guarantee to the next.
std::vector<std::uint64_t> StepsToCut(const ChildResult& counted, std::uint64_t gap,
                                      bool near_journal);

// ---------------------------------------------------------------------------
// What a database folder holds that matters.

std::int32_t Int32At(const std::string& bytes, std::size_t at);

struct DbState {
  std::map<std::string, std::optional<std::string>> raw;  // each file's bytes, or absent
  std::string canonical;                                  // empty without a database
  std::int64_t pages = 0;                                 // live index pages
  int height = 0;
  bool sound = false;  // the checker finds no fault
};

struct NamedState {
  std::string name;
  DbState state;
};

// The files of the database in dir; with canonical, also its canonical form:
// the header fields, both free lists, the checker's findings, then every
// entry in key order with its record number and decoded fields. Freed bytes
// and bytes past a string's length do not appear.
DbState ReadState(const std::filesystem::path& dir, bool canonical = true);

// The name of the allowed state that the database in dir equals; empty when
// there is none, and then why holds where each state differs. Recovery puts
// back the very bytes, so every file must equal the state's byte for byte;
// the canonical form, a function of those bytes, then equals too. When no
// state matches, the canonical forms show where the meaning differs.
std::string FindMatch(const std::filesystem::path& dir, const std::vector<NamedState>& allowed,
                      std::string* why);
// FindMatch, adding a failure at where when no state matches.
std::string Matching(const std::filesystem::path& dir, const std::vector<NamedState>& allowed,
                     const std::string& where);

// ---------------------------------------------------------------------------
// Scenarios.

std::string Name(int n, const char* prefix = "F");
std::string Day(int day);
// A database that has lived a while: entries counted, pruned so that records
// and pages were freed, then counted again so that some were taken back from
// the free lists, which are still not empty.
Files LivedInFolder(const std::filesystem::path& dir);
// An older flat count file with its names filled to 12, as the log scan
// makes its keys, so that today's log meets them.
Files OldCountFolder(const std::filesystem::path& dir, int records = 300);
// The state of the folder after the counter ran to its end with args.
DbState CompletedState(const Files& initial, const std::vector<std::string>& args);

// For its scope, journals (also those of child runs forked meanwhile) write
// changes out early once 1 MiB of them waits: a database of 20,000 entries
// then overwrites its bytes before the commit, several times.
struct SmallSpills {
  SmallSpills() { keyfile::Journal::SetDefaultSpillThreshold(std::size_t{1} << 20); }
  ~SmallSpills() { keyfile::Journal::SetDefaultSpillThreshold(0); }
  SmallSpills(const SmallSpills&) = delete;
  SmallSpills& operator=(const SmallSpills&) = delete;
};

}  // namespace counter_test

#endif  // COUNTER_TESTS_INTERRUPTED_RUN_FIXTURE_H_
