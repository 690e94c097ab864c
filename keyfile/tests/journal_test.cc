/*
 * Runs the journal against real files in a temporary folder and checks that a transaction is
 * either wholly there or wholly undone. Files are wrapped by a Journal, changed through the
 * wrapper and made permanent by Commit; Recover then has to bring a run that stopped early back to
 * its last commit. The crash tests first count the file steps of an undisturbed run, then repeat
 * it in a child process that dies or fails at each step in turn. Other tests cut, damage or
 * hand-build journals, or compare a wrapped file with a plain string.
 */
#include "keyfile/journal.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "keyfile/crc32.h"
#include "keyfile/file_cache.h"
#include "platform/env.h"
#include "platform/error_codes.h"
#include "platform/fault_env.h"
#include "testing/no_sync_file.h"
#include "testing/test_support.h"

namespace keyfile {
namespace {

using platform::File;
using platform::GetEnv;
using platform::OpenMode;
using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::ScopedCwd;
using testing_support::TempDir;
using testing_support::WriteFile;

// The names are relative, so each test first moves into its own temporary folder with ScopedCwd;
// the files would otherwise land in the current one.
constexpr char kDat[] = "FILENBR.DAT";
constexpr char kIdx[] = "FILENBR.IDX";
constexpr char kJnl[] = "FILENBR.JNL";
constexpr char kOld[] = "OLDDATA.DAT";
constexpr std::size_t kRec = 46;
constexpr std::size_t kPage = 1601;
// A read that did not give back what was written, told apart from I/O codes.
constexpr int kMismatch = 9999;

// Leaves the calling function with the first non-zero code, so it fits just in functions that
// return int. In the scenarios that also destroys the Journal without a commit, as a run that
// gives up would.
#define TRY(expr)                           \
  do {                                      \
    if (const int rc_ = (expr); rc_ != 0) { \
      return rc_;                           \
    }                                       \
  } while (0)

// The contents of the files a run may touch; nullopt for an absent file.
using Snap = std::map<std::string, std::optional<std::string>>;

// An absent file and an empty one are kept apart, and the journal is included. Comparing two
// snapshots therefore also notices a journal left behind.
Snap Snapshot() {
  Snap s;
  for (const char* name : {kDat, kIdx, kJnl, kOld}) {
    s[name] = FileExists(name) ? std::optional<std::string>(ReadFile(name)) : std::nullopt;
  }
  return s;
}

// A name with nullopt is removed from the folder, while a name that is not in the map at all is
// left alone. Lay depends on the second when it puts back a database without touching the journal.
void Restore(const Snap& s) {
  for (const auto& [name, content] : s) {
    if (content) {
      WriteFile(name, *content);
    } else if (FileExists(name)) {
      std::remove(name.c_str());
    }
  }
}

std::string Describe(const Snap& s) {
  std::string out;
  for (const auto& [name, content] : s) {
    out += name + (content ? "=" + std::to_string(content->size()) + "B " : "=absent ");
  }
  return out;
}

// Record n of a file in version v: bytes that differ between versions.
std::string Item(std::size_t size, int n, int v) {
  std::string r(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    // Each step of the version shifts every byte by 7, so an old and a new record differ at all
    // positions. Record 3 starts with 93 in version 0 and with 100 in version 1.
    r[i] = static_cast<char>((n * 31 + v * 7 + static_cast<int>(i)) & 0xFF);
  }
  return r;
}

// Record n starts at n * size, with the header as record 0. Record 3 of the data file begins at 3
// * 46 = 138.
int Put(File& f, std::size_t size, int n, const std::string& bytes) {
  return f.WriteAt(static_cast<std::uint64_t>(n) * size, bytes.data(), bytes.size());
}

int Expect(File& f, std::size_t size, int n, const std::string& bytes) {
  std::string got(size, '\0');
  std::size_t count = 0;
  TRY(f.ReadAt(static_cast<std::uint64_t>(n) * size, got.data(), size, &count));
  // A read that comes back short counts as a mismatch too, even when the bytes it did return are
  // right.
  return count == size && got == bytes ? 0 : kMismatch;
}

int OpenWrapped(Journal& j, const char* name, std::unique_ptr<File>* f) {
  std::unique_ptr<File> real;
  TRY(GetEnv()->Open(name, OpenMode::kReadWrite, &real));
  *f = j.Wrap(std::move(real));
  return 0;
}

int CreateWrapped(Journal& j, const char* name, std::unique_ptr<File>* f) {
  // The journal has to note the file before it is created, because kCreate gives up what an
  // existing file held. After that the earlier state could no longer be saved.
  TRY(j.NoteFile(name));
  std::unique_ptr<File> real;
  TRY(GetEnv()->Open(name, OpenMode::kCreate, &real));
  *f = j.Wrap(std::move(real));
  return 0;
}

using Committed = std::function<void(int)>;

// Installs env for the scope, so that a failed assertion cannot leave a
// dead environment behind for the next test.
class EnvScope {
 public:
  // Declare the environment before its EnvScope: locals are destroyed in reverse order, so the
  // environment is uninstalled while it still exists.
  explicit EnvScope(platform::Env* env) { platform::SetEnv(env); }
  ~EnvScope() { platform::SetEnv(nullptr); }
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;
};

// Counting into an existing database: two transactions of overwrites,
// appends, an unchanged write-back, a truncation and a re-created file.
void SetUpUpdate() {
  // Records 0 to 10 make a data file of 506 bytes, and pages 0 to 5 an index of 9606. The
  // scenario's record numbers are chosen against these ends: record 7 overwrites, record 11
  // appends.
  std::string dat;
  for (int n = 0; n <= 10; ++n) {
    dat += Item(kRec, n, 0);
  }
  std::string idx;
  for (int n = 0; n <= 5; ++n) {
    idx += Item(kPage, n, 0);
  }
  WriteFile(kDat, dat);
  WriteFile(kIdx, idx);
}

int RunUpdate(const Journal::Options& options, const Committed& committed) {
  // The journal is declared before the files it wraps, so they are destroyed first on every way
  // out of the function.
  Journal j(kDat, kIdx, {}, options);
  std::unique_ptr<File> dat;
  std::unique_ptr<File> idx;
  TRY(OpenWrapped(j, kDat, &dat));
  TRY(OpenWrapped(j, kIdx, &idx));
  TRY(Put(*dat, kRec, 3, Item(kRec, 3, 1)));
  TRY(Put(*dat, kRec, 7, Item(kRec, 7, 1)));
  for (int n = 11; n <= 14; ++n) {
    TRY(Put(*dat, kRec, n, Item(kRec, n, 1)));
  }
  // Changes not yet committed must already be visible through the wrapper, and the record next to
  // them must still show its old bytes.
  TRY(Expect(*dat, kRec, 3, Item(kRec, 3, 1)));
  TRY(Expect(*dat, kRec, 4, Item(kRec, 4, 0)));
  TRY(Put(*idx, kPage, 2, Item(kPage, 2, 1)));
  TRY(Put(*idx, kPage, 6, Item(kPage, 6, 1)));
  TRY(Put(*idx, kPage, 1, Item(kPage, 1, 0)));  // written back unchanged
  TRY(Put(*dat, kRec, 0, Item(kRec, 0, 1)));
  TRY(Put(*idx, kPage, 0, Item(kPage, 0, 1)));
  TRY(dat->Sync());
  TRY(idx->Sync());
  TRY(j.Commit());
  // The callback runs once Commit has returned. The reference run takes its picture of the files
  // here, so nothing may be written between the two.
  committed(1);

  // The first transaction appended record 11, so this time it is old data. Undoing the second
  // transaction has to give back its version 1, not cut it off.
  TRY(Put(*dat, kRec, 11, Item(kRec, 11, 2)));
  TRY(Put(*dat, kRec, 1, Item(kRec, 1, 2)));
  for (int n = 15; n <= 40; ++n) {
    TRY(Put(*dat, kRec, n, Item(kRec, n, 2)));
  }
  TRY(Expect(*dat, kRec, 20, Item(kRec, 20, 2)));
  TRY(Put(*idx, kPage, 3, Item(kPage, 3, 2)));
  // The page is written twice in one transaction. An undo must return to version 0, the last one
  // committed, and not to the version 2 written just before.
  TRY(Put(*idx, kPage, 3, Item(kPage, 3, 3)));
  // The index has seven pages by now, 0 to 6, and this cuts off 5 and 6. Page 5 dates from before
  // the run and page 6 from the first commit; both must come back if this transaction is undone.
  TRY(idx->Truncate(5 * kPage));
  TRY(Put(*dat, kRec, 0, Item(kRec, 0, 2)));
  TRY(dat->Close());
  TRY(idx->Close());
  // The index is created again over a file already changed in this same transaction. The journal
  // must still lead back to the seven pages of the first commit, while a commit leaves two pages,
  // 3202 bytes.
  TRY(CreateWrapped(j, kIdx, &idx));
  TRY(Put(*idx, kPage, 0, Item(kPage, 0, 4)));
  TRY(Put(*idx, kPage, 1, Item(kPage, 1, 4)));
  TRY(Expect(*idx, kPage, 1, Item(kPage, 1, 4)));
  TRY(idx->Close());
  TRY(j.Commit());
  committed(2);
  return 0;
}

// Converting an older count file: rename it away, create both files, fill
// them; then a second transaction on the new files.
void SetUpConversion() {
  std::string old;
  for (int n = 0; n < 5; ++n) {
    old += Item(39, n, 9);
  }
  WriteFile(kDat, old);
}

int RunConversion(const Journal::Options& options, const Committed& committed) {
  // The list names the further files the journal may deal with. The old data file has to be in it,
  // or the rename would be refused.
  Journal j(kDat, kIdx, {kOld}, options);
  TRY(j.Rename(kDat, kOld));
  std::string old(5 * 39, '\0');
  {
    std::unique_ptr<File> f;
    // The renamed file is opened without the journal, which is enough because the run just reads
    // it.
    TRY(GetEnv()->Open(kOld, OpenMode::kRead, &f));
    std::size_t got = 0;
    TRY(f->ReadAt(0, old.data(), old.size(), &got));
    if (got != old.size()) {
      return kMismatch;
    }
    f->Close();
  }
  std::unique_ptr<File> dat;
  std::unique_ptr<File> idx;
  TRY(CreateWrapped(j, kDat, &dat));
  TRY(CreateWrapped(j, kIdx, &idx));
  TRY(Put(*dat, kRec, 0, Item(kRec, 0, 1)));
  for (int n = 0; n < 5; ++n) {
    // Old record n becomes record n + 1, as record 0 is now the header. Its 39 bytes and the 7
    // added digits fill the new length of 46.
    TRY(Put(*dat, kRec, n + 1, old.substr(static_cast<std::size_t>(n) * 39, 39) + "1234567"));
  }
  TRY(Put(*idx, kPage, 0, Item(kPage, 0, 1)));
  TRY(Put(*idx, kPage, 1, Item(kPage, 1, 1)));
  TRY(Expect(*dat, kRec, 2, old.substr(39, 39) + "1234567"));
  TRY(j.Commit());
  committed(1);

  // The files stay open across the commit, and the same wrappers serve the second transaction.
  // Record 2 overwrites committed data, while 6 and 7 lie past the last record, 5.
  TRY(Put(*dat, kRec, 2, Item(kRec, 2, 2)));
  TRY(Put(*dat, kRec, 6, Item(kRec, 6, 2)));
  TRY(Put(*dat, kRec, 7, Item(kRec, 7, 2)));
  TRY(Put(*idx, kPage, 1, Item(kPage, 1, 2)));
  TRY(Put(*idx, kPage, 2, Item(kPage, 2, 2)));
  TRY(dat->Close());
  TRY(idx->Close());
  TRY(j.Commit());
  committed(2);
  return 0;
}

struct Scenario {
  const char* name;
  void (*set_up)();
  int (*run)(const Journal::Options&, const Committed&);
};

const Scenario kScenarios[] = {
    {"update", SetUpUpdate, RunUpdate},
    {"conversion", SetUpConversion, RunConversion},
};

Journal::Options Threshold(std::size_t bytes) {
  Journal::Options o;
  o.spill_threshold = bytes;
  return o;
}

// The states before, between and after the two commits, and the number of
// steps up to the end of the first commit and in all.
struct Reference {
  Snap states[3];
  std::uint64_t steps_to_first_commit = 0;
  std::uint64_t steps = 0;
};

// Runs the scenario undisturbed and counts its steps. The counts are of use because the scenario
// does the same work every time: step k here is the step at which RunInterrupted stops the child.
Reference RunReference(const Scenario& sc, const Journal::Options& options) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  sc.set_up();
  Reference ref;
  ref.states[0] = Snapshot();
  platform::FaultEnv fe(platform::DefaultEnv());
  EnvScope scope(&fe);
  const int rc = sc.run(options, [&](int n) {
    // The scenario reports its commits as 1 and 2, which are also the places of the states that
    // follow them; place 0 was filled before the run.
    ref.states[n] = Snapshot();
    if (n == 1) {
      ref.steps_to_first_commit = fe.steps();
    }
  });
  platform::SetEnv(nullptr);
  EXPECT_EQ(rc, 0);
  ref.steps = fe.steps();
  return ref;
}

// Runs the scenario in a child that dies (or meets a failure) at step k;
// returns the child's exit code.
int RunInterrupted(const Scenario& sc, const Journal::Options& options, std::uint64_t k, bool die) {
  // The fork is needed because dying ends the whole process. The child inherits the current
  // folder, so its files stay behind for the parent to recover and compare.
  const pid_t pid = ::fork();
  if (pid == 0) {
    platform::FaultEnv fe(platform::DefaultEnv());
    if (die) {
      fe.DieAt(k);
    } else {
      fe.FailAt(k, platform::kDiskWriteError);
    }
    EnvScope scope(&fe);
    // The child must leave through _exit right after this, or it would go on with the parent's
    // test loop. Its code tells a finished run (0) from wrong data read back (77) and from a
    // reported error (255).
    const int rc = sc.run(options, [](int) {});
    ::_exit(rc == 0 ? 0 : rc == kMismatch ? 77 : 255);
  }
  int status = 0;
  // A child that could not be started, or that a signal ended, gives -1, which matches none of the
  // codes expected by the tests.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

TEST(JournalCrashTest, EveryInterruptedStepLeavesTheStateBeforeOrAfterACommit) {
  for (const Scenario& sc : kScenarios) {
    // The large threshold is far above all that a scenario writes, so the threshold brings on no
    // spill. 2000 bytes is little more than one page of 1601 and makes the journal spill in the
    // middle of a transaction.
    for (const std::size_t threshold : {std::size_t{1} << 20, std::size_t{2000}}) {
      const Journal::Options options = Threshold(threshold);
      const Reference ref = RunReference(sc, options);
      ASSERT_GT(ref.steps_to_first_commit, 0u);
      for (const bool die : {true, false}) {
        int seen[3] = {0, 0, 0};
        for (std::uint64_t k = 1; k <= ref.steps; ++k) {
          SCOPED_TRACE(std::string(sc.name) + " threshold " + std::to_string(threshold) +
                       (die ? " die" : " fail") + " at step " + std::to_string(k));
          TempDir dir;
          ScopedCwd cwd(dir.path());
          sc.set_up();
          const int code = RunInterrupted(sc, options, k, die);
          // In the failing case 255 also proves that the error came back to the scenario. A step
          // whose failure went unnoticed would let the child end with 0.
          EXPECT_EQ(code, die ? platform::FaultEnv::kDieExitCode : 255);
          const RecoverResult r = Journal::Recover(kDat, kIdx, {kOld});
          EXPECT_NE(r.kind, RecoverResult::kFailed);
          EXPECT_NE(r.kind, RecoverResult::kRejected);
          const Snap now = Snapshot();
          // A stop up to the end of the first commit may leave state 0 or 1, a later one state 1
          // or 2. If the first commit ended at step 12, step 12 would allow 0 and 1, and step 13
          // just 1 and 2.
          const int first = k <= ref.steps_to_first_commit ? 0 : 1;
          // Both states were pictured with no journal present, so a journal that recovery left in
          // the folder fails the comparison as well.
          if (now == ref.states[first]) {
            ++seen[first];
          } else if (now == ref.states[first + 1]) {
            ++seen[first + 1];
          } else {
            ADD_FAILURE() << "state " << Describe(now) << " is neither "
                          << Describe(ref.states[first]) << " nor "
                          << Describe(ref.states[first + 1]);
          }
        }
        // Both sides of each commit point were actually reached.
        EXPECT_GT(seen[0], 0);
        EXPECT_GT(seen[1], 0);
        EXPECT_GT(seen[2], 0);
      }
    }
  }
}

TEST(JournalCrashTest, AnInterruptedRecoveryIsCompletedByTheNext) {
  for (const Scenario& sc : kScenarios) {
    SCOPED_TRACE(sc.name);
    const Reference ref = RunReference(sc, Threshold(2000));
    // The state at the last step of the first commit before the journal is
    // removed: every database byte of the transaction is on disk.
    // The commit's last steps remove the journal and sync its folder.
    Snap crashed;
    {
      TempDir dir;
      ScopedCwd cwd(dir.path());
      sc.set_up();
      // The last step syncs the folder and the one before it removes the journal. A child that
      // dies at the removal leaves the journal in place, with the transaction's changes already in
      // the files.
      ASSERT_EQ(RunInterrupted(sc, Threshold(2000), ref.steps_to_first_commit - 1, true),
                platform::FaultEnv::kDieExitCode);
      crashed = Snapshot();
      ASSERT_TRUE(crashed[kJnl].has_value());
      ASSERT_NE(crashed, ref.states[0]);
    }
    std::uint64_t recovery_steps = 0;
    {
      TempDir dir;
      ScopedCwd cwd(dir.path());
      Restore(crashed);
      platform::FaultEnv fe(platform::DefaultEnv());
      EnvScope scope(&fe);
      // The first recovery runs undisturbed to count its steps, just as the scenarios were
      // counted.
      EXPECT_EQ(Journal::Recover(kDat, kIdx, {kOld}).kind, RecoverResult::kRolledBack);
      platform::SetEnv(nullptr);
      recovery_steps = fe.steps();
      EXPECT_EQ(Snapshot(), ref.states[0]);
    }
    ASSERT_GT(recovery_steps, 2u);
    for (std::uint64_t k = 1; k <= recovery_steps; ++k) {
      SCOPED_TRACE("recovery dies at step " + std::to_string(k));
      TempDir dir;
      ScopedCwd cwd(dir.path());
      // Every round starts from the same crashed files in a fresh folder, so that no round gains
      // from what an earlier recovery had already put right.
      Restore(crashed);
      const pid_t pid = ::fork();
      if (pid == 0) {
        platform::FaultEnv fe(platform::DefaultEnv());
        fe.DieAt(k);
        EnvScope scope(&fe);
        Journal::Recover(kDat, kIdx, {kOld});
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_EQ(WEXITSTATUS(status), platform::FaultEnv::kDieExitCode);
      const RecoverResult r = Journal::Recover(kDat, kIdx, {kOld});
      // If the first recovery died after removing the journal, the second finds none and has
      // nothing to do. By then the files must be restored, so the same state is expected either
      // way.
      EXPECT_TRUE(r.kind == RecoverResult::kRolledBack || r.kind == RecoverResult::kNone);
      EXPECT_EQ(Snapshot(), ref.states[0]) << Describe(Snapshot());
    }
  }
}

// A transaction left uncommitted after several spills: the journal, and the
// database as it stood while each segment was being written.
struct Spilled {
  // Entry i of segment_starts and entry i of while_writing belong to the same write of the
  // journal. The journal itself is taken out of all the pictures and kept as one string.
  Snap before;
  std::string journal;
  std::vector<std::uint64_t> segment_starts;  // journal length before each write
  std::vector<Snap> while_writing;            // database during each write
  Snap at_end;
};

Spilled MakeSpilledJournal() {
  SetUpUpdate();
  Spilled out;
  out.before = Snapshot();
  platform::FaultEnv fe(platform::DefaultEnv());
  fe.SetObserver([&](std::uint64_t, platform::FaultEnv::Step kind, const std::string& name) {
    if (kind == platform::FaultEnv::Step::kWrite && name == kJnl) {
      // The observer is told of a step before it is carried out, so the journal's length at this
      // moment is where the new segment will start.
      out.segment_starts.push_back(ReadFile(kJnl).size());
      out.while_writing.push_back(Snapshot());
    }
  });
  EnvScope scope(&fe);
  {
    Journal j(kDat, kIdx, {}, Threshold(200));
    std::unique_ptr<File> dat;
    std::unique_ptr<File> idx;
    EXPECT_EQ(OpenWrapped(j, kDat, &dat), 0);
    EXPECT_EQ(OpenWrapped(j, kIdx, &idx), 0);
    // Record 2 comes twice, and 11 to 13 lie past the existing records. The threshold of 200 bytes
    // is a little over four records of 46, so the work is spread over several segments.
    for (int n : {2, 5, 11, 12, 13, 2, 8}) {
      EXPECT_EQ(Put(*dat, kRec, n, Item(kRec, n, 5)), 0);
    }
    EXPECT_EQ(Put(*idx, kPage, 4, Item(kPage, 4, 5)), 0);
    EXPECT_EQ(Put(*dat, kRec, 0, Item(kRec, 0, 5)), 0);
    // The last changes have not reached the threshold; this spill puts them in the journal too, so
    // that the final picture and the complete journal belong together.
    EXPECT_EQ(j.Spill(), 0);
  }  // destroyed uncommitted
  platform::SetEnv(nullptr);
  for (auto& s : out.while_writing) {
    s.erase(kJnl);
  }
  out.at_end = Snapshot();
  out.journal = *out.at_end[kJnl];
  out.at_end.erase(kJnl);
  out.before.erase(kJnl);
  return out;
}

void Lay(const Snap& db, const std::string& journal) {
  // The pictures do not contain the journal, so Restore leaves it alone and the write below
  // decides its contents.
  Restore(db);
  WriteFile(kJnl, journal);
}

Snap Database() {
  Snap s = Snapshot();
  s.erase(kJnl);
  return s;
}

TEST(JournalFileTest, AJournalCutAtAnyLengthIsDiscardedOrRolledBackNeverMisread) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  const Spilled sp = MakeSpilledJournal();
  ASSERT_GE(sp.segment_starts.size(), 3u);  // several spills
  ASSERT_NE(sp.at_end, sp.before);
  for (std::size_t len = 0; len <= sp.journal.size(); ++len) {
    SCOPED_TRACE("journal cut at " + std::to_string(len));
    // A cut inside segment m + 1: the run stopped while writing it, with the
    // database as it stood then.
    std::size_t m = 0;
    // Finds the last segment that starts at or before the cut. With starts at 0, 300 and 700, a
    // cut at 450 gives m = 1: the first segment is complete and the second broken off. A cut at
    // 300 gives the same, with nothing of the second there.
    while (m + 1 < sp.segment_starts.size() && sp.segment_starts[m + 1] <= len) {
      ++m;
    }
    const bool whole = len == sp.journal.size();
    const std::size_t complete = whole ? sp.segment_starts.size() : m;
    Lay(whole ? sp.at_end : sp.while_writing[m], sp.journal.substr(0, len));
    const RecoverResult r = Journal::Recover(kDat, kIdx);
    // With no complete segment the journal is thrown away, which is right because no database byte
    // is changed before the segment holding its old contents is on disk.
    EXPECT_EQ(r.kind, complete == 0 ? RecoverResult::kDiscarded : RecoverResult::kRolledBack);
    EXPECT_EQ(Database(), sp.before);
    EXPECT_FALSE(FileExists(kJnl));
  }
}

TEST(JournalFileTest, AFlippedByteEndsTheJournalAtTheSegmentBeforeIt) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  const Spilled sp = MakeSpilledJournal();
  std::vector<std::uint64_t> starts = sp.segment_starts;
  // The end of the journal is added as a last start, so segment s runs from starts[s] up to
  // starts[s + 1], the final one included.
  starts.push_back(sp.journal.size());
  // What recovery from the first s segments alone makes of the final state.
  std::vector<Snap> from_prefix(starts.size());
  for (std::size_t s = 0; s + 1 < starts.size(); ++s) {
    // The files are in their final state while the journal is cut short, so recovery undoes part
    // of the changes at most. That is what makes from_prefix[s] differ from one s to the next.
    Lay(sp.at_end, sp.journal.substr(0, starts[s]));
    Journal::Recover(kDat, kIdx);
    from_prefix[s] = Database();
  }
  ASSERT_EQ(from_prefix[0], sp.at_end);
  // Every header byte, and payload bytes at a stride (each flip costs a
  // recovery with its syncs).
  std::vector<std::size_t> positions;
  for (std::size_t s = 0; s + 1 < starts.size(); ++s) {
    for (std::size_t pos = starts[s]; pos < starts[s + 1]; ++pos) {
      // The header takes 28 bytes: 8 of signature, 2 + 2, then four fields of 4. All of them are
      // tried, and of the payload every fifth byte and the last.
      if (pos < starts[s] + 28 || (pos - starts[s]) % 5 == 0 || pos + 1 == starts[s + 1]) {
        positions.push_back(pos);
      }
    }
  }
  for (const std::size_t pos : positions) {
    SCOPED_TRACE("byte " + std::to_string(pos) + " flipped");
    std::string bad = sp.journal;
    bad[pos] = static_cast<char>(bad[pos] ^ 0x20);
    std::size_t s = 0;
    // Finds the segment holding the changed byte, which is also the number of sound segments
    // before it.
    while (starts[s + 1] <= pos) {
      ++s;
    }
    Lay(sp.at_end, bad);
    const RecoverResult r = Journal::Recover(kDat, kIdx);
    // Undoing only the segments before the flip would not give back the
    // files the run began with: they are then left as they are.
    EXPECT_EQ(r.kind, s == 0                        ? RecoverResult::kDiscarded
                      : from_prefix[s] == sp.before ? RecoverResult::kRolledBack
                                                    : RecoverResult::kMismatch);
    // The result must equal recovery from the sound segments alone, so neither the damaged one nor
    // any after it had an effect.
    EXPECT_EQ(Database(), from_prefix[s]);
  }
}

TEST(JournalFileTest, AJournalNamingOtherFilesIsNotObeyed) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  SetUpUpdate();
  WriteFile("OTHER.IDX", "other");
  {
    // The journal's name comes from the data file, so this run writes the same journal file that a
    // recovery for the usual pair looks for.
    Journal j(kDat, "OTHER.IDX", {}, Threshold(1));
    std::unique_ptr<File> other;
    ASSERT_EQ(OpenWrapped(j, "OTHER.IDX", &other), 0);
    ASSERT_EQ(other->WriteAt(0, "changed", 7), 0);  // spilled at once
  }
  const Snap crashed = Snapshot();
  ASSERT_EQ(ReadFile("OTHER.IDX"), "changed");
  EXPECT_EQ(Journal::Recover(kDat, kIdx).kind, RecoverResult::kRejected);
  EXPECT_EQ(Snapshot(), crashed);  // journal left in place, nothing touched
  EXPECT_EQ(ReadFile("OTHER.IDX"), "changed");
  // Given the names the journal was made for, the very same file is obeyed. The rejection above
  // was thus for the names and not for its contents.
  EXPECT_EQ(Journal::Recover(kDat, "OTHER.IDX").kind, RecoverResult::kRolledBack);
  EXPECT_EQ(ReadFile("OTHER.IDX"), "other");
}

// Journal bytes made by hand, in the documented layout.
std::string Le(std::uint64_t v, int width) {
  std::string out;
  for (int i = 0; i < width; ++i) {
    // Lowest byte first: Le(1601, 2) gives the bytes 41 06 in hex.
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  return out;
}

std::string Segment(std::uint32_t number, const std::string& payload, std::uint16_t version = 2) {
  // The header holds the checksum of the payload and is then followed by its own, taken over its
  // first 24 bytes. The order matters: a payload checksum filled in afterwards would make the
  // header's wrong.
  const std::string header = std::string("KVXJNL\r\x1a", 8) + Le(version, 2) + Le(0, 2) +
                             Le(number, 4) + Le(payload.size(), 4) + Le(Crc32(payload), 4);
  return header + Le(Crc32(header), 4) + payload;
}

std::string FileStateEntry(const std::string& name, bool existed, std::uint64_t length) {
  // The zero flag is built as a string of length 1, because the literal "\0" would be read as a C
  // string and add nothing.
  return "\x01" + Le(name.size(), 2) + name + (existed ? "\x01" : std::string(1, '\0')) +
         Le(length, 8);
}

std::string SavedEntry(const std::string& name, std::uint64_t offset, const std::string& bytes) {
  // For the data file's name of 11 characters the fields before the saved bytes take 1 + 2 + 11 +
  // 8 + 4 = 26 bytes. The case that cuts the entry at 20 therefore stops inside the offset.
  return "\x02" + Le(name.size(), 2) + name + Le(offset, 8) + Le(bytes.size(), 4) + bytes;
}

std::string CheckEntry(const std::string& name, bool existed, const std::string& bytes) {
  // Describes the whole file as the run found it, by length and checksum, so that a recovery can
  // tell whether its result is really that file.
  return "\x04" + Le(name.size(), 2) + name + (existed ? "\x01" : std::string(1, '\0')) +
         Le(bytes.size(), 8) + Le(Crc32(bytes), 4);
}

TEST(JournalFileTest, AHandMadeJournalIsObeyedOnlyWhenEveryEntryIsSound) {
  // The run began with "01ab45"; the files hold "0123456789" now.
  const std::string check = CheckEntry(kDat, true, "01ab45");
  const std::string state = check + FileStateEntry(kDat, true, 6);
  struct Case {
    const char* what;
    std::string journal;
    RecoverResult::Kind kind;
    std::string dat;  // afterwards
  };
  // In the sound case "ab" goes back to offset 2 and the file is cut to the noted 6 bytes:
  // "0123456789" becomes "01ab45", which fits the checksum. Saving "xy" at 5 would end at 7, past
  // that length. Where segment 3 follows 1, the journal ends after segment 1, so the file is
  // merely cut to "012345".
  const Case cases[] = {
      {"sound", Segment(1, state + SavedEntry(kDat, 2, "ab")), RecoverResult::kRolledBack,
       "01ab45"},
      {"bytes past the noted length", Segment(1, state + SavedEntry(kDat, 5, "xy")),
       RecoverResult::kRejected, "0123456789"},
      {"bytes without a noted state", Segment(1, check + SavedEntry(kDat, 0, "x")),
       RecoverResult::kRejected, "0123456789"},
      {"no checksum first", Segment(1, FileStateEntry(kDat, true, 6) + SavedEntry(kDat, 2, "ab")),
       RecoverResult::kRejected, "0123456789"},
      {"two checksums", Segment(1, state + check + SavedEntry(kDat, 2, "ab")),
       RecoverResult::kRejected, "0123456789"},
      {"files other than those it began with",
       Segment(1, CheckEntry(kDat, true, "01ab46") + FileStateEntry(kDat, true, 6) +
                      SavedEntry(kDat, 2, "ab")),
       RecoverResult::kMismatch, "0123456789"},
      {"a file it found absent",
       Segment(1, CheckEntry(kDat, false, "") + FileStateEntry(kDat, false, 0)),
       RecoverResult::kRolledBack, ""},
      {"another file", Segment(1, FileStateEntry("OTHER.DAT", false, 0)), RecoverResult::kRejected,
       "0123456789"},
      {"unknown entry", Segment(1, state + "\x09"), RecoverResult::kRejected, "0123456789"},
      {"entry cut short", Segment(1, state + SavedEntry(kDat, 0, "abc").substr(0, 20)),
       RecoverResult::kRejected, "0123456789"},
      {"segment out of order",
       Segment(1, CheckEntry(kDat, true, "012345") + FileStateEntry(kDat, true, 6)) +
           Segment(3, SavedEntry(kDat, 0, "zz")),
       RecoverResult::kRolledBack, "012345"},
      {"other version", Segment(1, state, 1), RecoverResult::kRejected, "0123456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ScopedCwd cwd(dir.path());
    WriteFile(kDat, "0123456789");
    WriteFile(kJnl, c.journal);
    EXPECT_EQ(Journal::Recover(kDat, kIdx).kind, c.kind);
    EXPECT_EQ(FileExists(kDat) ? ReadFile(kDat) : "", c.dat);
    // The index is not mentioned in any of these journals, so recovery must not create it.
    EXPECT_FALSE(FileExists(kIdx));
    // A journal not obeyed stays for the sysop to look at.
    EXPECT_EQ(FileExists(kJnl),
              c.kind == RecoverResult::kRejected || c.kind == RecoverResult::kMismatch);
  }
}

TEST(JournalFileTest, RecoverWithoutAJournalOrWithAnEmptyOne) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  SetUpUpdate();
  const Snap db = Database();
  EXPECT_EQ(Journal::Recover(kDat, kIdx).kind, RecoverResult::kNone);
  // 27 bytes are one short of a segment header, and the 4000 zeros are long enough but lack the
  // signature. Neither holds a complete segment, so there is nothing to undo.
  for (const std::string& junk : {std::string(), std::string(27, 'K'), std::string(4000, '\0')}) {
    WriteFile(kJnl, junk);
    EXPECT_EQ(Journal::Recover(kDat, kIdx).kind, RecoverResult::kDiscarded);
    EXPECT_FALSE(FileExists(kJnl));
    EXPECT_EQ(Database(), db);
  }
}

TEST(JournalTest, JournalNameReplacesTheExtension) {
  const std::pair<std::string, std::string> cases[] = {
      {"FILENBR.DAT", "FILENBR.JNL"},
      {"COUNTS", "COUNTS.JNL"},
      {"a.b/COUNTS", "a.b/COUNTS.JNL"},
      {"dir/X.Y.DAT", "dir/X.Y.JNL"},
      {"C:\\BBS\\FILES.DAT", "C:\\BBS\\FILES.JNL"},
  };
  // The dot has to be in the last part of the path: in "a.b/COUNTS" it belongs to the folder, so
  // the extension is added. Of several dots the last one counts, as X.Y.DAT shows.
  for (const auto& [data, journal] : cases) {
    EXPECT_EQ(JournalName(data), journal) << data;
  }
}

TEST(JournalTest, Crc32OfTheCheckString) {
  EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
  // The second argument carries on from an earlier result, so a text may be summed in pieces with
  // the same outcome as in one go.
  EXPECT_EQ(Crc32("56789", Crc32("1234")), 0xCBF43926u);
}

// The wrapped file against a plain string under random writes, reads,
// truncations, spills and commits.
TEST(JournalTest, AWrappedFileReadsBackWhatWasWrittenAndCommitsIt) {
  // Fixed seeds make a failure repeatable, and the trace names the seed to use.
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempDir dir;
    ScopedCwd cwd(dir.path());
    std::mt19937 rng(seed);
    auto pick = [&](std::size_t lo, std::size_t hi) {
      return std::uniform_int_distribution<std::size_t>(lo, hi)(rng);
    };
    std::string model = Item(pick(0, 300), 1, 1);
    WriteFile(kDat, model);
    WriteFile(kIdx, "");
    // Two strings are kept: model follows every operation, and committed is set to it at each
    // commit. The first is what reads must show, the second what must remain after the journal is
    // dropped.
    std::string committed = model;
    {
      Journal j(kDat, kIdx, {}, Threshold(pick(50, 2000)));
      std::unique_ptr<File> f;
      ASSERT_EQ(OpenWrapped(j, kDat, &f), 0);
      for (int op = 0; op < 300; ++op) {
        const std::size_t what = pick(0, 99);
        if (what < 50) {
          // A write may start up to 100 bytes past the end. The hole must read as zeros, which is
          // what resize adds to the model.
          const std::size_t off = pick(0, model.size() + 100);
          const std::string bytes = Item(pick(1, 120), op, static_cast<int>(seed));
          ASSERT_EQ(f->WriteAt(off, bytes.data(), bytes.size()), 0);
          if (model.size() < off + bytes.size()) {
            model.resize(off + bytes.size());
          }
          model.replace(off, bytes.size(), bytes);
        } else if (what < 85) {
          const std::size_t off = pick(0, model.size() + 20);
          const std::size_t n = pick(0, 150);
          std::string got(n, '\x55');
          std::size_t count = 0;
          ASSERT_EQ(f->ReadAt(off, got.data(), n, &count), 0);
          // A read is clipped at the end of the file: asking for 150 bytes 20 before the end must
          // give 20, and one that starts past the end gives none.
          const std::string want = off < model.size() ? model.substr(off, n) : std::string();
          ASSERT_EQ(got.substr(0, count), want) << "read " << n << " at " << off;
        } else if (what < 90) {
          std::uint64_t size = 0;
          ASSERT_EQ(f->Size(&size), 0);
          ASSERT_EQ(size, model.size());
        } else if (what < 93) {
          // The new size may be up to 50 above the present one, so Truncate is also tested for
          // making a file longer with zeros.
          const std::size_t size = pick(0, model.size() + 50);
          ASSERT_EQ(f->Truncate(size), 0);
          model.resize(size);
        } else if (what < 96) {
          ASSERT_EQ(j.Spill(), 0);
        } else {
          ASSERT_EQ(j.Commit(), 0);
          committed = model;
          EXPECT_EQ(ReadFile(kDat), model);
          EXPECT_FALSE(FileExists(kJnl));
        }
      }
    }  // uncommitted work is lost
    const RecoverResult r = Journal::Recover(kDat, kIdx);
    // How recovery gets there depends on whether the last work had been spilled, so several kinds
    // are acceptable and the contents decide.
    EXPECT_NE(r.kind, RecoverResult::kFailed);
    EXPECT_EQ(ReadFile(kDat), committed);
    EXPECT_EQ(ReadFile(kIdx), "");
  }
}

TEST(JournalTest, UncommittedChangesNeverReachTheFiles) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  SetUpUpdate();
  const Snap before = Snapshot();
  {
    Journal j(kDat, kIdx);
    std::unique_ptr<File> dat;
    ASSERT_EQ(OpenWrapped(j, kDat, &dat), 0);
    ASSERT_EQ(Put(*dat, kRec, 4, Item(kRec, 4, 3)), 0);
    ASSERT_EQ(Put(*dat, kRec, 30, Item(kRec, 30, 3)), 0);
    std::uint64_t size = 0;
    ASSERT_EQ(dat->Size(&size), 0);
    // The record at 30 leaves a hole after record 10. The wrapper must report the end of the
    // uncommitted write, 31 * 46 = 1426, while the file on disk still has 506 bytes.
    EXPECT_EQ(size, 31 * kRec);
    ASSERT_EQ(dat->Sync(), 0);  // commits nothing by itself
    ASSERT_EQ(dat->Close(), 0);
  }
  EXPECT_EQ(Snapshot(), before);
}

TEST(JournalTest, AReadingRunWritesNothingAtAll) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  SetUpUpdate();
  const Snap before = Snapshot();
  platform::FaultEnv fe(platform::DefaultEnv());
  EnvScope scope(&fe);
  {
    Journal j(kDat, kIdx);
    std::unique_ptr<File> dat;
    std::unique_ptr<File> idx;
    ASSERT_EQ(OpenWrapped(j, kDat, &dat), 0);
    ASSERT_EQ(OpenWrapped(j, kIdx, &idx), 0);
    ASSERT_EQ(Expect(*dat, kRec, 5, Item(kRec, 5, 0)), 0);
    // Closing writes the headers and cached pages back as they were.
    ASSERT_EQ(Put(*idx, kPage, 2, Item(kPage, 2, 0)), 0);
    ASSERT_EQ(Put(*idx, kPage, 0, Item(kPage, 0, 0)), 0);
    ASSERT_EQ(Put(*dat, kRec, 0, Item(kRec, 0, 0)), 0);
    ASSERT_EQ(idx->Close(), 0);
    ASSERT_EQ(dat->Close(), 0);
    ASSERT_EQ(j.Commit(), 0);
  }
  platform::SetEnv(nullptr);
  // The bytes written back equal those on disk, and this must be noticed before a journal is
  // begun: creating one would already count as a step.
  EXPECT_EQ(fe.steps(), 0u);
  EXPECT_EQ(Snapshot(), before);
}

TEST(JournalTest, ACommitCostsAFewSyncsNotOnePerRecord) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  SetUpUpdate();
  platform::FaultEnv fe(platform::DefaultEnv());
  EnvScope scope(&fe);
  {
    Journal j(kDat, kIdx);
    std::unique_ptr<File> dat;
    std::unique_ptr<File> idx;
    ASSERT_EQ(OpenWrapped(j, kDat, &dat), 0);
    ASSERT_EQ(OpenWrapped(j, kIdx, &idx), 0);
    // Records 1 to 200 are written in unbroken order, from byte 46 to 9246, and so are the pages
    // below. A gap in either would raise the number of writes expected at the end.
    for (int n = 1; n <= 200; ++n) {
      ASSERT_EQ(Put(*dat, kRec, n, Item(kRec, n, 7)), 0);
    }
    for (int n = 1; n <= 20; ++n) {
      ASSERT_EQ(Put(*idx, kPage, n, Item(kPage, n, 7)), 0);
    }
    ASSERT_EQ(j.Commit(), 0);
  }
  platform::SetEnv(nullptr);
  // Journal file and its folder, both files, the folder after the removal.
  EXPECT_EQ(fe.steps(platform::FaultEnv::Step::kSync), 5u);
  // The journal's segment, then the records and the pages, each run of them
  // written one after another reaching its file in one write.
  EXPECT_EQ(fe.steps(platform::FaultEnv::Step::kWrite), 1u + 1 + 1);
  EXPECT_FALSE(FileExists(kJnl));
}

// A cache of two blocks over a file of many: changed blocks give way long
// before the commit. Each reaches the file only once the journal holding its
// old bytes is on disk, reads keep seeing every change, and a run that ends
// there is undone exactly.
TEST(JournalTest, AChangedBlockThatGivesWayIsJournaledFirstAndUndoneAfterAKill) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  constexpr int kBlocks = 40;
  std::string dat;
  for (int n = 0; dat.size() < kBlocks * kFileCacheBlock; ++n) {
    dat += Item(kRec, n, 0);
  }
  WriteFile(kDat, dat);
  WriteFile(kIdx, Item(kPage, 0, 0));
  const Snap before = Snapshot();
  platform::FaultEnv fe(platform::DefaultEnv());
  bool journal_unsynced = false;
  int early_writes = 0;
  fe.SetObserver([&](std::uint64_t, platform::FaultEnv::Step kind, const std::string& name) {
    if (name == kJnl) {
      // A journal write sets the flag and a sync clears it; other steps on the journal leave it as
      // it was. A write to the data file while it is set means that a change went out before its
      // old bytes were secure.
      journal_unsynced = kind == platform::FaultEnv::Step::kWrite ||
                         (journal_unsynced && kind != platform::FaultEnv::Step::kSync);
    } else if (name == kDat && kind == platform::FaultEnv::Step::kWrite) {
      EXPECT_FALSE(journal_unsynced) << "a change reached the file before its journal";
      EXPECT_TRUE(FileExists(kJnl));
      ++early_writes;
    }
  });
  {
    EnvScope scope(&fe);
    Journal::Options o;
    o.cache_capacity = 2 * kFileCacheBlock;
    Journal j(kDat, kIdx, {}, o);
    std::unique_ptr<File> f;
    ASSERT_EQ(OpenWrapped(j, kDat, &f), 0);
    std::string want = dat;
    for (int b = 0; b < kBlocks; ++b) {
      // The 7 puts each change inside its block, so the untouched bytes around it must survive
      // both the eviction and the undo.
      const std::uint64_t at = static_cast<std::uint64_t>(b) * kFileCacheBlock + 7;
      const std::string bytes = "changed" + std::to_string(b);
      ASSERT_EQ(f->WriteAt(at, bytes.data(), bytes.size()), 0);
      want.replace(at, bytes.size(), bytes);
    }
    std::string got(want.size(), '\0');
    std::size_t n = 0;
    // This reads the whole file, so the result has to join blocks already written back with
    // changes that still sit in the cache.
    ASSERT_EQ(f->ReadAt(0, got.data(), got.size(), &n), 0);
    EXPECT_EQ(got, want);
    EXPECT_GT(early_writes, 0);  // blocks gave way before any commit
  }                              // the run stops here, uncommitted
  platform::SetEnv(nullptr);
  // Makes sure that the file really was altered; the recovery below would otherwise have nothing
  // to prove.
  EXPECT_NE(ReadFile(kDat), *before.at(kDat));
  const RecoverResult r = Journal::Recover(kDat, kIdx);
  EXPECT_EQ(r.kind, RecoverResult::kRolledBack);
  EXPECT_EQ(Snapshot(), before);
}

// The commit writes a file's changed blocks in file order, whatever order
// they were changed in.
TEST(JournalTest, ACommitWritesTheChangesInFileOrder) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  SetUpUpdate();
  std::vector<std::uint64_t> offsets;
  class Recording final : public testing_support::ForwardingFile {
   public:
    Recording(std::unique_ptr<File> base, std::vector<std::uint64_t>* offsets)
        : ForwardingFile(std::move(base)), offsets_(offsets) {}
    int WriteAt(std::uint64_t offset, const void* buf, std::size_t n) override {
      offsets_->push_back(offset);
      return ForwardingFile::WriteAt(offset, buf, n);
    }

   private:
    std::vector<std::uint64_t>* offsets_;
  };
  Journal j(kDat, kIdx);
  std::unique_ptr<File> real;
  ASSERT_EQ(GetEnv()->Open(kDat, OpenMode::kReadWrite, &real), 0);
  // The recorder sits beneath the journal's wrapper, so it notes what reaches the file and not the
  // calls made by the test.
  std::unique_ptr<File> dat = j.Wrap(std::make_unique<Recording>(std::move(real), &offsets));
  for (int n = 9; n >= 1; --n) {
    // Record numbers fall from 3600 to 400, which puts neighbouring changes 400 * 46 = 18400 bytes
    // apart. They cannot be joined into one write, so the nine and record 3 give ten.
    ASSERT_EQ(Put(*dat, kRec, n * 400, Item(kRec, n, 5)), 0);  // blocks far apart
  }
  ASSERT_EQ(Put(*dat, kRec, 3, Item(kRec, 3, 5)), 0);
  EXPECT_TRUE(offsets.empty());  // nothing before the commit
  ASSERT_EQ(j.Commit(), 0);
  ASSERT_EQ(offsets.size(), 10u);
  EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end()));
  for (int n = 1; n <= 9; ++n) {
    EXPECT_EQ(ReadFile(kDat).substr(static_cast<std::size_t>(n) * 400 * kRec, kRec),
              Item(kRec, n, 5));
  }
}

TEST(JournalTest, AFileCreatedAndWrittenBeforeItWasWrappedIsSyncedAtCommit) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  platform::FaultEnv fe(platform::DefaultEnv());
  int dat_syncs = 0;
  fe.SetObserver([&](std::uint64_t, platform::FaultEnv::Step kind, const std::string& name) {
    if (kind == platform::FaultEnv::Step::kSync && name == kDat) {
      ++dat_syncs;
    }
  });
  EnvScope scope(&fe);
  Journal j(kDat, kIdx);
  ASSERT_EQ(j.NoteFile(kDat), 0);
  std::unique_ptr<File> real;
  ASSERT_EQ(GetEnv()->Open(kDat, OpenMode::kCreate, &real), 0);
  // This write bypasses the journal, which sees no change through the wrapper afterwards. NoteFile
  // is its one sign that the file is new and must be synced at the commit.
  ASSERT_EQ(Put(*real, kRec, 0, Item(kRec, 0, 1)), 0);  // the fresh header, as created
  std::unique_ptr<File> dat = j.Wrap(std::move(real));
  ASSERT_EQ(dat->Close(), 0);
  ASSERT_EQ(j.Commit(), 0);
  EXPECT_EQ(dat_syncs, 2);  // the file, and its folder for the new name
  EXPECT_EQ(ReadFile(kDat), Item(kRec, 0, 1));
}

TEST(JournalTest, RenameRefusesAnExistingTargetAndTakesBackAFailedRename) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  SetUpConversion();
  WriteFile(kOld, "taken");
  const Snap before = Snapshot();
  {
    Journal j(kDat, kIdx, {kOld});
    EXPECT_EQ(j.Rename(kDat, kOld), platform::kAccessDenied);
    // This target does not exist, but it is not among the names given to the journal. A recovery
    // would not accept it either, so the rename is refused.
    EXPECT_EQ(j.Rename(kDat, "ELSEWHERE.DAT"), platform::kAccessDenied);
  }
  EXPECT_EQ(Snapshot(), before);

  std::remove(kOld);
  const Snap clean = Snapshot();
  platform::FaultEnv fe(platform::DefaultEnv());
  EnvScope scope(&fe);
  {
    Journal j(kDat, kIdx, {kOld});
    std::unique_ptr<File> idx;
    // Another file is noted first so that the journal is already there. Otherwise its creation and
    // the sync of its folder would come before the rename and shift the step that fails.
    ASSERT_EQ(CreateWrapped(j, kIdx, &idx), 0);  // the journal exists already
    fe.ResetCounts();
    // Steps: journal write, journal sync, then the rename itself.
    fe.FailAt(3, platform::kAccessDenied);
    EXPECT_EQ(j.Rename(kDat, kOld), platform::kAccessDenied);
    // The failed rename is reported to the caller but does not stop the journal, which can still
    // be written to and spilled.
    EXPECT_EQ(j.error(), 0);
    fe.CountOnly();
    ASSERT_EQ(Put(*idx, kPage, 0, Item(kPage, 0, 1)), 0);
    ASSERT_EQ(j.Spill(), 0);
  }
  platform::SetEnv(nullptr);
  // The rename had been journaled before it failed. Recovery must not try to undo a rename that
  // did not happen, and just has to remove the index created by the run.
  EXPECT_EQ(Journal::Recover(kDat, kIdx, {kOld}).kind, RecoverResult::kRolledBack);
  EXPECT_EQ(Snapshot(), clean);
}

TEST(JournalTest, AfterAFailedStepNothingMoreIsWrittenOrCommitted) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  SetUpUpdate();
  const Snap before = Snapshot();
  platform::FaultEnv fe(platform::DefaultEnv());
  EnvScope scope(&fe);
  {
    Journal j(kDat, kIdx);
    std::unique_ptr<File> dat;
    ASSERT_EQ(OpenWrapped(j, kDat, &dat), 0);
    ASSERT_EQ(Put(*dat, kRec, 3, Item(kRec, 3, 1)), 0);
    // Journal create, write, sync, folder sync, then the record's own write.
    fe.FailAt(5, platform::kDiskWriteError);
    EXPECT_EQ(j.Commit(), platform::kDiskWriteError);
    fe.CountOnly();
    // The environment works again by now, yet the first error is returned for every later write
    // and commit. Going on would build on a commit that was left half done.
    EXPECT_EQ(Put(*dat, kRec, 4, Item(kRec, 4, 1)), platform::kDiskWriteError);
    EXPECT_EQ(j.Commit(), platform::kDiskWriteError);
  }
  platform::SetEnv(nullptr);
  // The journal must stay after a failed commit, since it holds what is needed to return to the
  // state before.
  EXPECT_TRUE(FileExists(kJnl));
  EXPECT_EQ(Journal::Recover(kDat, kIdx).kind, RecoverResult::kRolledBack);
  EXPECT_EQ(Snapshot(), before);
}

}  // namespace
}  // namespace keyfile
