// A counter run stopped at any step by which it changes a file, by a kill or
// by a failed write, leaves the count database as it was before the run or
// as a complete run leaves it. A run that sees its write fail undoes itself;
// after a kill, the next run of either program undoes it and says so. Each
// interrupted run is a forked child, so that a kill really ends the process
// on the spot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "analyser/meldrake.h"
#include "counter/korvanex.h"
#include "counter/tests/counter_fixture.h"
#include "counter/tests/interrupted_run_fixture.h"
#include "keyfile/dataset.h"
#include "keyfile/journal.h"
#include "platform/fault_env.h"
#include "platform/program_exit.h"
#include "platform/screen.h"
#include "testing/capture_env.h"

namespace counter_test {
namespace {

namespace fs = std::filesystem;
using platform::FaultEnv;
using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Runs args on a fresh copy of initial for every step k, once killed before
// step k and once with step k failing (and, now and then, every step from k
// on failing, as on a full disk); after each, undoes the run as the next
// start does and checks the database against the allowed states.
void ProveAllOrNothing(const Files& initial, const std::vector<std::string>& args,
                       const std::vector<NamedState>& allowed, std::uint64_t gap = 1) {
  TempDir work;
  Restore(work.path(), initial);
  const ChildResult counted = RunChild(work.path(), korvanex::Main, args, Fault{});
  ASSERT_EQ(counted.exit_code, 0) << counted.screen;
  ASSERT_GT(counted.steps, 0u);
  ASSERT_EQ(counted.trace.size(), counted.steps);
  ASSERT_EQ(Matching(work.path(), allowed, "complete run"), allowed.back().name);
  for (const NamedState& a : allowed) {
    if (!a.state.canonical.empty()) {
      EXPECT_TRUE(a.state.sound) << a.name << ":\n" << a.state.canonical.substr(0, 2000);
    }
  }
  const std::uint64_t n = counted.steps;
  const std::uint64_t stride = kSanitized ? 3 : 1;
  // A sampled run cuts at the steps near the journal, and elsewhere every
  // gap-th.
  const std::vector<std::uint64_t> cuts[] = {
      StepsToCut(counted, gap * stride, gap > 1),
      StepsToCut(counted, gap * stride, gap > 1),
      StepsToCut(counted, gap * stride * 5, false),
  };
  std::cout << "[ steps    ] " << n << " I/O steps in the run, cut at " << cuts[0].size() << '\n';

  int failures = 0;
  int parts_seen = FailureParts();
  std::map<std::string, int> seen;
  const Fault::Kind kinds[] = {Fault::kDie, Fault::kFail, Fault::kFail};
  for (int pass = 0; pass < 3; ++pass) {
    const bool full_disk = pass == 2;
    for (const std::uint64_t k : cuts[pass]) {
      if (failures >= 5) {
        break;
      }
      Fault fault{kinds[pass], k, full_disk};
      const std::string where = std::string(pass == 0 ? "killed before" : "failing") + " step " +
                                std::to_string(k) + " of " + std::to_string(n) + " (" +
                                Describe(counted, k) + (full_disk ? ", and every later one" : "") +
                                ")";
      Restore(work.path(), initial);
      const ChildResult r = RunChild(work.path(), korvanex::Main, args, fault);
      if (pass == 0) {
        EXPECT_EQ(r.exit_code, FaultEnv::kDieExitCode) << where;
      } else {
        EXPECT_NE(r.exit_code, 0) << where << "\n" << r.screen;
      }
      const bool journal = FileExists(work.File(kJnl));
      const bool undoable = journal && fs::file_size(work.File(kJnl)) > 0;
      if (pass == 1) {
        // One failed step: the run sees it and undoes its own changes, so
        // that the next start finds nothing to announce.
        EXPECT_FALSE(undoable) << where << "\n" << r.screen;
      }

      if (pass == 0) {
        // The analyser starts as the counter does: it undoes the run and
        // says so, also when quiet, and changes nothing else.
        const auto m = RunHere(meldrake::Main, {"-Q"}, work.path());
        EXPECT_EQ(m.out.find(kRecoveryLine) != std::string::npos, undoable) << where << "\n"
                                                                            << m.out;
      } else {
        testing_support::ScopedCwd cwd(work.path());
        NoSyncEnv env;
        testing_support::ScopedEnv installed(&env);
        const keyfile::RecoverResult rr = keyfile::RecoverDataset(
            keyfile::FILENAME(kDat), keyfile::FILENAME(kIdx), {kOld}, {kPos});
        const auto want = undoable  ? keyfile::RecoverResult::kRolledBack
                          : journal ? keyfile::RecoverResult::kDiscarded
                                    : keyfile::RecoverResult::kNone;
        EXPECT_EQ(rr.kind, want) << where << " error " << rr.error;
      }
      EXPECT_FALSE(FileExists(work.File(kJnl))) << where;
      const std::string got = Matching(work.path(), allowed, where);
      // Stops after a few faulty steps rather than repeat one fault a
      // hundred times.
      if (const int parts = FailureParts(); parts > parts_seen) {
        parts_seen = parts;
        ++failures;
      }
      ++seen[got];
    }
  }
  // Every allowed state is reached by some interruption: the run is cut
  // both before and after its commit.
  for (const NamedState& a : allowed) {
    EXPECT_GT(seen[a.name], 0) << "no interrupted run left the state " << a.name;
  }
}

// After a kill the counter itself undoes the run and says so in quiet mode,
// and the same run then completes to exactly the complete run's bytes.
void ProveRerunCompletes(const Files& initial, const std::vector<std::string>& args,
                         const DbState& after) {
  TempDir work;
  Restore(work.path(), initial);
  const ChildResult counted = RunChild(work.path(), korvanex::Main, args, Fault{});
  ASSERT_EQ(counted.exit_code, 0);
  // Kills once the journal holds its first segment, halfway on, and right
  // before the journal's removal (the commit point), when every database
  // byte is written already.
  std::uint64_t last_create = 0;
  std::uint64_t last_remove = 0;
  for (std::uint64_t k = 1; k <= counted.trace.size(); ++k) {
    if (counted.trace[k - 1] == std::string("create ") + kJnl) {
      last_create = k;
    }
    if (counted.trace[k - 1] == std::string("remove ") + kJnl) {
      last_remove = k;
    }
  }
  ASSERT_GT(last_create, 0u);
  ASSERT_GT(last_remove, last_create + 2);
  for (const std::uint64_t k : {last_create + 2, (last_create + last_remove) / 2, last_remove}) {
    SCOPED_TRACE("killed before step " + std::to_string(k));
    Restore(work.path(), initial);
    ASSERT_EQ(RunChild(work.path(), korvanex::Main, args, Fault{Fault::kDie, k}).exit_code,
              FaultEnv::kDieExitCode);
    ASSERT_TRUE(FileExists(work.File(kJnl)));
    const auto r = RunHere(korvanex::Main, args, work.path());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const auto lines = Lines(r.out);
    ASSERT_GE(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[3], kRecoveryLine) << r.out;
    EXPECT_FALSE(FileExists(work.File(kJnl)));
    const DbState s = ReadState(work.path());
    EXPECT_EQ(s.canonical, after.canonical);
    EXPECT_TRUE(s.raw == after.raw);
  }
}

// A recovery cut at any of its own steps is completed by the next start:
// the run is cut right before its first commit point, with its journal
// whole and its changes written, and the recovery by the analyser then cut
// at every step in turn.
void ProveRecoveryCanBeCut(const Files& initial, const std::vector<std::string>& args,
                           const DbState& before) {
  TempDir work;
  Restore(work.path(), initial);
  const ChildResult counted = RunChild(work.path(), korvanex::Main, args, Fault{});
  ASSERT_EQ(counted.exit_code, 0);
  // The first removal of a journal that was written to: the run's own check
  // that its folder can be written makes and removes an empty one first.
  std::uint64_t commit = 0;
  bool written = false;
  for (std::uint64_t k = 1; k <= counted.trace.size() && commit == 0; ++k) {
    written = written || counted.trace[k - 1] == std::string("write ") + kJnl;
    if (written && counted.trace[k - 1] == std::string("remove ") + kJnl) {
      commit = k;
    }
  }
  ASSERT_GT(commit, 0u);
  Restore(work.path(), initial);
  ASSERT_EQ(RunChild(work.path(), korvanex::Main, args, Fault{Fault::kDie, commit}).exit_code,
            FaultEnv::kDieExitCode);
  const Files interrupted = Snapshot(work.path());
  const ChildResult recovery = RunChild(work.path(), meldrake::Main, {"-Q"}, Fault{});
  ASSERT_NE(recovery.screen.find(kRecoveryLine), std::string::npos) << recovery.screen;
  const DbState recovered = ReadState(work.path());
  ASSERT_TRUE(recovered.raw == before.raw);
  ASSERT_EQ(recovered.canonical, before.canonical);
  std::cout << "[ steps    ] " << recovery.steps << " I/O steps in the recovery\n";

  int failures = 0;
  const std::uint64_t stride = kSanitized ? 3 : 1;
  for (std::uint64_t j = 1; j <= recovery.steps && failures < 5; j += stride) {
    const std::string where = "recovery killed before step " + std::to_string(j) + " of " +
                              std::to_string(recovery.steps) + " (" + Describe(recovery, j) + ")";
    Restore(work.path(), interrupted);
    EXPECT_EQ(RunChild(work.path(), meldrake::Main, {"-Q"}, Fault{Fault::kDie, j}).exit_code,
              FaultEnv::kDieExitCode)
        << where;
    RunHere(meldrake::Main, {"-Q"}, work.path());
    EXPECT_FALSE(FileExists(work.File(kJnl))) << where;
    if (Matching(work.path(), {{"before", before}}, where).empty()) {
      ++failures;
    }
  }
}

TEST(InterruptedRun, CountingWithPruningIntoALivedInDatabase) {
  TempDir setup;
  const Files initial = LivedInFolder(setup.path());
  ASSERT_FALSE(HasFailure());
  const DbState before = ReadState(setup.path());
  // The fixture is what it claims: both free lists hold entries.
  ASSERT_NE(Int32At(*before.raw.at(kDat), 0), -1) << before.canonical.substr(0, 200);
  ASSERT_NE(Int32At(*before.raw.at(kIdx), 0), -1) << before.canonical.substr(0, 200);

  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  // -D2 deletes most of the entries counted twice or less, -L those not
  // downloaded since 15 August; both merge many pages.
  const Case cases[] = {
      {"by count", {"TODAY.LOG", "-Q", "-D2"}},
      {"by date", {"TODAY.LOG", "-Q", "-L08/15/1989"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DbState after = CompletedState(initial, c.args);
    // Pruning merged pages of a tree of two levels.
    EXPECT_EQ(before.height, 2);
    EXPECT_LT(after.pages, before.pages) << before.canonical.substr(0, 300) << "\n"
                                         << after.canonical.substr(0, 300);
    ProveAllOrNothing(initial, c.args, {{"before", before}, {"after", after}});
    ProveRerunCompletes(initial, c.args, after);
  }
  ProveRecoveryCanBeCut(initial, cases[0].args, before);
}

// A run that counts the lines appended to a log counted before: the
// database and the remembered positions both change, and after any cut are
// both as before or both as after.
TEST(InterruptedRun, CountingTheLinesAppendedToALogCountedBefore) {
  TempDir setup;
  LivedInFolder(setup.path());
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(RunCounter(setup.path().string(), {"TODAY.LOG", "-Q"}).exit_code, 0);
  std::vector<std::string> more;
  for (int i = 0; i < 60; ++i) {
    more.push_back(OpusDl("C:\\FILES\\" + Name(i % 2 ? i : 4000 + i), Day(21)));
  }
  WriteFile((setup.path() / "TODAY.LOG").string(),
            ReadFile((setup.path() / "TODAY.LOG").string()) + Log(more));
  fs::remove(setup.path() / "FILENBR.RPT");
  const Files initial = Snapshot(setup.path());
  const DbState before = ReadState(setup.path());
  const std::vector<std::string> args = {"TODAY.LOG", "-Q", "-D1"};
  const DbState after = CompletedState(initial, args);
  ASSERT_TRUE(before.raw.at(kPos) && after.raw.at(kPos));
  ASSERT_NE(*before.raw.at(kPos), *after.raw.at(kPos));
  ASSERT_NE(before.canonical, after.canonical);
  ProveAllOrNothing(initial, args, {{"before", before}, {"after", after}});
  ProveRerunCompletes(initial, args, after);
}

TEST(InterruptedRun, ConversionOfAnOlderCountFile) {
  TempDir setup;
  const Files initial = OldCountFolder(setup.path());
  const std::vector<std::string> args = {"TODAY.LOG", "-Q"};
  const DbState before = ReadState(setup.path());
  ASSERT_TRUE(before.raw.at(kDat));
  ASSERT_FALSE(before.raw.at(kIdx));
  // The conversion ends in a flush, which commits it by itself; a run cut
  // after that keeps the converted database, from which the next run counts
  // the log. A complete run over an empty log stops in that state.
  const DbState converted = CompletedState(initial, {"EMPTY.LOG", "-Q"});
  const DbState after = CompletedState(initial, args);
  ASSERT_TRUE(after.raw.at(kOld));
  ASSERT_EQ(*after.raw.at(kOld), *before.raw.at(kDat));
  ASSERT_NE(converted.canonical, after.canonical);
  ProveAllOrNothing(initial, args,
                    {{"before", before}, {"converted", converted}, {"after", after}});
  ProveRerunCompletes(initial, args, after);
  // Cut before the conversion's commit, the recovery also renames back.
  ProveRecoveryCanBeCut(initial, args, before);
}

// A run whose changes pass the size at which the engine puts them on disk
// before the commit: its journal grows by more than one segment, and a cut
// finds database bytes already overwritten. Cut near every journal step and
// at a sample of the others.
TEST(InterruptedRun, ALargePruningThatSpillsBeforeItsCommit) {
  const SmallSpills small_spills;
  TempDir setup;
  OldCountFolder(setup.path(), 20000);
  ASSERT_EQ(RunCounter(setup.path().string(), {"EMPTY.LOG", "-Q"}).exit_code, 0);
  fs::remove(setup.path() / "FILENBR.RPT");
  const Files initial = Snapshot(setup.path());
  const DbState before = ReadState(setup.path());
  // A third of the entries go, and every page changes.
  const std::vector<std::string> args = {"EMPTY.LOG", "-Q", "-D3"};
  const DbState after = CompletedState(initial, args);

  TempDir probe;
  Restore(probe.path(), initial);
  const ChildResult counted = RunChild(probe.path(), korvanex::Main, args, Fault{});
  ASSERT_EQ(counted.exit_code, 0);
  EXPECT_GE(std::count(counted.trace.begin(), counted.trace.end(), std::string("write ") + kJnl),
            2);

  ProveAllOrNothing(initial, args, {{"before", before}, {"after", after}}, 200);
}

TEST(AnalyserRun, ChangesNoDatabaseFileAndWritesNoJournal) {
  TempDir dir;
  const Files initial = LivedInFolder(dir.path());
  ASSERT_FALSE(HasFailure());
  const DbState before = ReadState(dir.path());
  testing_support::CaptureEnv capture;
  FaultEnv env(&capture);
  std::set<std::string> touched;
  env.SetObserver([&touched](std::uint64_t, FaultEnv::Step kind, const std::string& name) {
    touched.insert(std::string(StepName(kind)) + " " + name);
  });
  int code = -1;
  {
    testing_support::ScopedCwd cwd(dir.path());
    testing_support::ScopedEnv installed(&env);
    platform::ResetScreen();
    code = platform::RunProgram(meldrake::Main, {"-D08/01/1989"});
  }
  EXPECT_EQ(code, 0) << capture.out;
  EXPECT_NE(capture.out.find("1 candidates"), std::string::npos) << capture.out;
  for (const std::string& step : touched) {
    EXPECT_EQ(step.substr(step.find(' ') + 1), "FILENBR.RPT") << step;
  }
  EXPECT_FALSE(touched.empty());
  const DbState s = ReadState(dir.path());
  EXPECT_TRUE(s.raw == before.raw);
  EXPECT_EQ(s.canonical, before.canonical);
}

}  // namespace
}  // namespace counter_test
