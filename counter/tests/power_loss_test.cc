// A power cut at any step of a counter run, or right after it, loses what
// the disk was not told to keep: all of it, or any part of it, with writes
// torn at sector boundaries. The next start then finds the count database
// as it was before the run or as the complete run leaves it. Each run is a
// forked child that puts the files on disk as the cut leaves them and ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "analyser/meldrake.h"
#include "counter/korvanex.h"
#include "counter/tests/counter_fixture.h"
#include "counter/tests/interrupted_run_fixture.h"
#include "platform/fault_env.h"
#include "testing/power_loss_env.h"

namespace counter_test {
namespace {

namespace fs = std::filesystem;
using platform::FaultEnv;
using testing_support::PowerLossEnv;
using testing_support::TempDir;

// What the power cuts of one run left, once the analyser had started on it.
struct Sweep {
  std::uint64_t steps = 0;
  int cuts = 0;
  std::map<std::string, int> seen;  // allowed state reached: how often
  std::vector<std::string> bad;     // each cut that left no allowed state
};

// Cuts the run of args on initial before each of its steps (a sample of
// them with gap > 1, see StepsToCut) and once after its last, each time
// losing everything unsynced and then, with seeds > 0, as many seeded parts
// of it. The analyser then starts on the folder, undoing what it must.
Sweep CutThePower(const Files& initial, const std::vector<std::string>& args,
                  const std::vector<NamedState>& allowed, std::uint64_t gap, int seeds,
                  const PowerLossEnv::LostSync& lost = {}) {
  Sweep sweep;
  TempDir work;
  Restore(work.path(), initial);
  const ChildResult counted = RunChild(work.path(), korvanex::Main, args, Fault{});
  EXPECT_EQ(counted.exit_code, 0) << counted.screen;
  EXPECT_EQ(counted.trace.size(), counted.steps);
  sweep.steps = counted.steps;
  std::vector<std::uint64_t> ks = StepsToCut(counted, gap, gap > 1);
  ks.push_back(counted.steps + 1);
  for (const std::uint64_t k : ks) {
    for (int v = 0; v <= seeds; ++v) {
      Fault fault;
      fault.kind = Fault::kPowerCut;
      fault.at = k;
      fault.cut = v == 0 ? PowerLossEnv::Cut::kDropAll : PowerLossEnv::Cut::kSeeded;
      fault.seed = static_cast<std::uint32_t>(k * 100 + v);
      fault.lost = lost;
      const std::string where =
          "power cut " +
          (k > counted.steps
               ? "after the run"
               : "before step " + std::to_string(k) + " of " + std::to_string(counted.steps) +
                     " (" + Describe(counted, k) + ")") +
          (v == 0 ? ", all unsynced lost" : ", seed " + std::to_string(fault.seed));
      Restore(work.path(), initial);
      const ChildResult r = RunChild(work.path(), korvanex::Main, args, fault);
      EXPECT_EQ(r.exit_code, k > counted.steps ? 0 : FaultEnv::kDieExitCode) << where;
      const auto m = RunHere(meldrake::Main, {"-Q"}, work.path());
      std::string why;
      const std::string got = FindMatch(work.path(), allowed, &why);
      ++sweep.cuts;
      if (got.empty()) {
        std::string report = where;
        report += ": analyser exit " + std::to_string(m.exit_code);
        report += why;
        report += "\n" + m.out.substr(0, 400);
        sweep.bad.push_back(std::move(report));
      } else {
        ++sweep.seen[got];
      }
    }
  }
  return sweep;
}

// Every cut left an allowed state, and every allowed state was left by some
// cut: the sweep reached both sides of the commit.
void ExpectAllOrNothing(const Sweep& sweep, const std::vector<NamedState>& allowed) {
  std::cout << "[ steps    ] " << sweep.steps << " I/O steps in the run, " << sweep.cuts
            << " power cuts\n";
  EXPECT_GT(sweep.cuts, 0);
  for (std::size_t i = 0; i < sweep.bad.size() && i < 5; ++i) {
    ADD_FAILURE() << sweep.bad[i];
  }
  EXPECT_TRUE(sweep.bad.empty()) << sweep.bad.size() << " of " << sweep.cuts << " cuts";
  for (const NamedState& a : allowed) {
    EXPECT_NE(sweep.seen.count(a.name), 0u) << "no power cut left the state " << a.name;
  }
}

// Fewer seeded cuts under the sanitizers, which run each child many times slower.
constexpr int kSeeds = kSanitized ? 2 : 6;

TEST(PowerCut, CountingAndPruningALivedInDatabase) {
  TempDir setup;
  const Files initial = LivedInFolder(setup.path());
  ASSERT_FALSE(HasFailure());
  const DbState before = ReadState(setup.path());
  const std::vector<std::string> cases[] = {
      {"TODAY.LOG", "-Q"},
      {"TODAY.LOG", "-Q", "-D2"},
      {"TODAY.LOG", "-Q", "-L08/14/1989"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    const std::vector<NamedState> allowed = {{"before", before},
                                             {"after", CompletedState(initial, args)}};
    ExpectAllOrNothing(CutThePower(initial, args, allowed, 1, kSeeds), allowed);
  }
}

TEST(PowerCut, ConversionOfAnOlderCountFile) {
  TempDir setup;
  const Files initial = OldCountFolder(setup.path());
  const std::vector<std::string> args = {"TODAY.LOG", "-Q"};
  // The conversion commits by itself before the log is counted.
  const std::vector<NamedState> allowed = {
      {"before", ReadState(setup.path())},
      {"converted", CompletedState(initial, {"EMPTY.LOG", "-Q"})},
      {"after", CompletedState(initial, args)}};
  ExpectAllOrNothing(CutThePower(initial, args, allowed, 1, kSeeds), allowed);
}

// Database bytes are overwritten before the commit, after each journal
// segment that saves them.
TEST(PowerCut, ALargePruningThatSpillsBeforeItsCommit) {
  const SmallSpills small_spills;
  TempDir setup;
  OldCountFolder(setup.path(), 20000);
  ASSERT_EQ(RunCounter(setup.path().string(), {"EMPTY.LOG", "-Q"}).exit_code, 0);
  fs::remove(setup.path() / "FILENBR.RPT");
  const Files initial = Snapshot(setup.path());
  const std::vector<std::string> args = {"EMPTY.LOG", "-Q", "-D3"};
  const std::vector<NamedState> allowed = {{"before", ReadState(setup.path())},
                                           {"after", CompletedState(initial, args)}};
  ExpectAllOrNothing(CutThePower(initial, args, allowed, 1, kSanitized ? 1 : 4), allowed);
}

// The sweep bites: with one sync of the commit sequence acknowledged by the
// disk but not done, some power cut leaves a database in no allowed state.
TEST(PowerCut, ASyncLeftOutIsCaught) {
  TempDir setup;
  const Files initial = LivedInFolder(setup.path());
  ASSERT_FALSE(HasFailure());
  const std::vector<std::string> args = {"TODAY.LOG", "-Q", "-D2"};
  const std::vector<NamedState> allowed = {{"before", ReadState(setup.path())},
                                           {"after", CompletedState(initial, args)}};
  struct Case {
    const char* left_out;
    PowerLossEnv::LostSync lost;
  };
  const Case cases[] = {
      {"the journal's own sync, before the database is written",
       [](const std::string& name, bool folder) { return !folder && name == kJnl; }},
      {"the folder sync that keeps the new journal's name",
       [](const std::string& name, bool folder) { return folder && name == kJnl; }},
      {"the database files' syncs, before the journal goes",
       [](const std::string& name, bool folder) {
         return !folder && (name == kDat || name == kIdx);
       }},
  };
  for (const Case& c : cases) {
    const Sweep sweep = CutThePower(initial, args, allowed, 1, kSeeds, c.lost);
    EXPECT_FALSE(sweep.bad.empty()) << "no power cut noticed that " << c.left_out
                                    << " was left out (" << sweep.cuts << " cuts)";
    if (!sweep.bad.empty()) {
      std::cout << "[ caught   ] " << c.left_out << ": " << sweep.bad.size() << " of " << sweep.cuts
                << " cuts, first: " << sweep.bad.front().substr(0, 300) << '\n';
    }
  }
}

}  // namespace
}  // namespace counter_test
