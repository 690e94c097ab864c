// Runs that meet on one database: a counting run holds it alone, a reading
// run shares it, and a run that finds it taken waits, then gives up without
// changing anything. A journal is undone only onto the files it was written
// for. The run held inside its commit is a forked child stopped at a chosen
// step by the fault injector's observer; the other run is a real process of
// the built program, or an in-process run with a short wait.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analyser/meldrake.h"
#include "common/database_use.h"
#include "counter/korvanex.h"
#include "counter/tests/counter_fixture.h"
#include "platform/clock.h"
#include "platform/error_codes.h"
#include "platform/fault_env.h"
#include "platform/program_exit.h"
#include "platform/screen.h"
#include "testing/capture_env.h"
#include "testing/test_support.h"

namespace counter_test {
namespace {

namespace fs = std::filesystem;
using platform::FaultEnv;
using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// The counter removes a journal twice: the empty one by which it finds its
// folder writable, then its own at the commit.
constexpr int kCommit = 2;
constexpr char kRecoveryLine[] =
    "The last run was interrupted: its changes to the count database were undone";

// The database files of a folder, byte for byte (absent ones left out).
std::map<std::string, std::string> DbFiles(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const char* name : {"FILENBR.DAT", "FILENBR.IDX", "FILENBR.JNL", "OLDDATA.DAT"}) {
    if (fs::is_regular_file(dir / name)) {
      files[name] = ReadFile((dir / name).string());
    }
  }
  return files;
}

// The programs waiting only ms for a database another run holds.
testing_support::ProgramBody CounterWaiting(std::chrono::milliseconds ms) {
  korvanex::RunOptions options;
  options.lock_wait = ms;
  return CounterWith(options);
}
testing_support::ProgramBody AnalyserWaiting(std::chrono::milliseconds ms) {
  return [ms](const std::vector<std::string>& args) {
    meldrake::RunOptions options;
    options.lock_wait = ms;
    meldrake::MainWith(options, args);
  };
}

// A program run in a forked child, in dir, that stops when it is about to
// take the step (kind, file) for the given time, until Release(); with die,
// it ends there as a kill would instead.
class HeldRun {
 public:
  HeldRun(const fs::path& dir, const testing_support::ProgramBody& body,
          const std::vector<std::string>& args, FaultEnv::Step kind, const std::string& file,
          bool die = false, int occurrence = 1) {
    if (::pipe(ready_) != 0 || ::pipe(go_) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    pid_ = ::fork();
    if (pid_ < 0) {
      ADD_FAILURE() << "fork failed";
      return;
    }
    if (pid_ == 0) {
      ::close(ready_[0]);
      ::close(go_[1]);
      int code = 250;
      {
        fs::current_path(dir);
        testing_support::CaptureEnv capture;
        FaultEnv env(&capture);
        bool held = false;
        int seen = 0;
        env.SetObserver([&](std::uint64_t, FaultEnv::Step k, const std::string& name) {
          if (held || k != kind || name != file || ++seen < occurrence) {
            return;
          }
          held = true;
          if (die) {
            ::_exit(FaultEnv::kDieExitCode);
          }
          char c = 'r';
          (void)::write(ready_[1], &c, 1);
          while (::read(go_[0], &c, 1) < 0 && errno == EINTR) {
          }
        });
        platform::SetEnv(&env);
        platform::SetTestClock(Today());
        platform::ResetScreen();
        code = platform::RunProgram(body, args);
        platform::SetEnv(nullptr);
        if (!held) {
          code = 251;  // never reached the step
        }
      }
      ::_exit(code);
    }
    ::close(ready_[1]);
    ::close(go_[0]);
  }
  ~HeldRun() {
    if (pid_ > 0 && exit_code_ < 0) {
      Release();
      Wait();
    }
  }
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;

  pid_t pid() const { return pid_; }
  // True once the child stands at its step (false when it ended first).
  bool WaitUntilHeld() {
    char c = 0;
    ssize_t n;
    while ((n = ::read(ready_[0], &c, 1)) < 0 && errno == EINTR) {
    }
    return n == 1;
  }
  void Release() {
    char c = 'g';
    (void)::write(go_[1], &c, 1);
    ::close(go_[1]);
  }
  int Wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ::close(ready_[0]);
    return exit_code_;
  }

 private:
  pid_t pid_ = -1;
  int ready_[2] = {-1, -1};
  int go_[2] = {-1, -1};
  int exit_code_ = -1;
};

// Two logs that share some files, and a folder counted from the first day.
struct Folder {
  TempDir dir;
  Folder() {
    std::vector<std::string> a;
    std::vector<std::string> b;
    for (int i = 0; i < 300; ++i) {
      a.push_back(OpusDl("C:\\FILES\\A" + std::to_string(i) + ".ZIP", "20 Aug"));
      if (i % 3 == 0) {
        b.push_back(OpusDl("C:\\FILES\\A" + std::to_string(i) + ".ZIP", "21 Aug"));
      }
      b.push_back(MaxDl("C:\\FILES\\B" + std::to_string(i) + ".ZIP", "21 Aug"));
    }
    WriteFile(dir.File("ONE.LOG"), Log(a));
    WriteFile(dir.File("TWO.LOG"), Log(b));
    WriteFile(dir.File("OKDATA.DAT"), "A3.ZIP       here\r\nNONE.ZIP     gone\r\n");
  }
  std::string path() const { return dir.path().string(); }
};

// The counts of the two runs one after the other; the second one, with
// second_real, as a process on the system clock (the log dates take its
// year), else in-process at the test clock.
Counts OneAfterTheOther(bool second_real) {
  Folder f;
  EXPECT_EQ(RunCounter(f.path(), {"ONE.LOG", "-Q"}).exit_code, 0);
  if (second_real) {
    EXPECT_EQ(RunBinary(f.path(), {"TWO.LOG", "-Q"}).exit_code, 0);
  } else {
    EXPECT_EQ(RunCounter(f.path(), {"TWO.LOG", "-Q"}).exit_code, 0);
  }
  return ReadCounts(f.path());
}

TEST(OneRunAtATime, ASecondCounterWaitsForTheFirstAndCountsAfterIt) {
  const Counts expected = OneAfterTheOther(true);
  Folder f;
  // The first run stands in its commit, its journal about to be written.
  HeldRun first(f.dir.path(), korvanex::Main, {"ONE.LOG", "-Q"}, FaultEnv::Step::kWrite,
                "FILENBR.JNL");
  ASSERT_TRUE(first.WaitUntilHeld());
  testing_support::ProcessResult second;
  std::thread process([&] { second = RunBinary(f.path(), {"TWO.LOG", "-Q"}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  first.Release();
  EXPECT_EQ(first.Wait(), 0);
  process.join();
  EXPECT_EQ(second.exit_code, 0) << second.out << second.err;
  EXPECT_NE(second.out.find("The count database FILENBR.DAT is in use by KORVANEX (process " +
                            std::to_string(first.pid()) + "); waiting up to 60 seconds for it"),
            std::string::npos)
      << second.out;
  EXPECT_EQ(ReadCounts(f.path()), expected);
  EXPECT_FALSE(FileExists(f.dir.File("FILENBR.JNL")));
}

TEST(OneRunAtATime, ACounterThatWaitsInVainChangesNothing) {
  Folder f;
  ASSERT_EQ(RunCounter(f.path(), {"ONE.LOG", "-Q"}).exit_code, 0);
  const Counts after_one = ReadCounts(f.path());
  HeldRun first(f.dir.path(), korvanex::Main, {"TWO.LOG", "-Q"}, FaultEnv::Step::kWrite,
                "FILENBR.JNL");
  ASSERT_TRUE(first.WaitUntilHeld());
  const auto before = DbFiles(f.dir.path());
  const std::string holder = "KORVANEX (process " + std::to_string(first.pid()) + ")";
  {
    const auto start = std::chrono::steady_clock::now();
    const auto r = testing_support::RunInProcess(CounterWaiting(std::chrono::milliseconds(1000)),
                                                 {"ONE.LOG", "-Q"}, f.path(), Today());
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_GE(waited, std::chrono::milliseconds(1000));
    const auto lines = Lines(r.out);
    ASSERT_GE(lines.size(), 5u) << r.out;
    EXPECT_EQ(lines[3], "The count database FILENBR.DAT is in use by " + holder +
                            "; waiting up to 1 second for it");
    EXPECT_EQ(lines[4], "The count database FILENBR.DAT is still in use by " + holder +
                            ": nothing was changed; run again when it is done");
    EXPECT_EQ(lines.size(), 5u) << r.out;
  }
  EXPECT_EQ(DbFiles(f.dir.path()), before);
  first.Release();
  EXPECT_EQ(first.Wait(), 0);
  // Only the held run counted.
  Folder g;
  ASSERT_EQ(RunCounter(g.path(), {"ONE.LOG", "-Q"}).exit_code, 0);
  ASSERT_EQ(ReadCounts(g.path()), after_one);
  ASSERT_EQ(RunCounter(g.path(), {"TWO.LOG", "-Q"}).exit_code, 0);
  EXPECT_EQ(ReadCounts(f.path()), ReadCounts(g.path()));
}

TEST(OneRunAtATime, AnAnalyserStartedWhileACounterCommitsReadsTheCommittedCounts) {
  Folder f;
  ASSERT_EQ(RunCounter(f.path(), {"ONE.LOG", "-Q"}).exit_code, 0);
  // Every byte of the run is written and its journal complete: the moment
  // an analyser would once take the live journal for an interrupted run.
  HeldRun counter(f.dir.path(), korvanex::Main, {"TWO.LOG", "-Q"}, FaultEnv::Step::kRemove,
                  "FILENBR.JNL", false, kCommit);
  ASSERT_TRUE(counter.WaitUntilHeld());
  ASSERT_TRUE(FileExists(f.dir.File("FILENBR.JNL")));
  const auto held = DbFiles(f.dir.path());
  {
    // An analyser that cannot wait long enough leaves the journal alone.
    const auto r = testing_support::RunInProcess(AnalyserWaiting(std::chrono::milliseconds(300)),
                                                 {"-Q"}, f.path(), Today());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("is still in use by KORVANEX"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(kRecoveryLine), std::string::npos) << r.out;
    EXPECT_EQ(DbFiles(f.dir.path()), held);
  }
  testing_support::ProcessResult analyser;
  std::thread process([&] {
    analyser = testing_support::RunProcess(testing_support::ProgramPath("meldrake"),
                                           {"-Q", "-D08/20/1989"}, f.path());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  counter.Release();
  EXPECT_EQ(counter.Wait(), 0);
  process.join();
  EXPECT_EQ(analyser.exit_code, 0) << analyser.out << analyser.err;
  EXPECT_NE(analyser.out.find("is in use by KORVANEX"), std::string::npos) << analyser.out;
  EXPECT_EQ(analyser.out.find(kRecoveryLine), std::string::npos) << analyser.out;
  EXPECT_EQ(ReadCounts(f.path()), OneAfterTheOther(false));
  // A3.ZIP was counted again on the 21st: only NONE.ZIP is a candidate.
  EXPECT_EQ(ReadFile(f.dir.File("FILENBR.RPT")).find("A3.ZIP"), std::string::npos);
  EXPECT_NE(ReadFile(f.dir.File("FILENBR.RPT")).find("NONE.ZIP"), std::string::npos);
}

TEST(OneRunAtATime, AnalysersShareTheDatabase) {
  Folder f;
  ASSERT_EQ(RunCounter(f.path(), {"ONE.LOG", "-Q"}).exit_code, 0);
  HeldRun reader(f.dir.path(), meldrake::Main, {"-Q"}, FaultEnv::Step::kCreate, "FILENBR.RPT");
  ASSERT_TRUE(reader.WaitUntilHeld());
  const auto r = testing_support::RunInProcess(AnalyserWaiting(std::chrono::milliseconds(300)),
                                               {"-Q", "-RSECOND"}, f.path(), Today());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out.find("in use"), std::string::npos) << r.out;
  const auto counted = testing_support::RunInProcess(CounterWaiting(std::chrono::milliseconds(300)),
                                                     {"TWO.LOG", "-Q"}, f.path(), Today());
  EXPECT_EQ(counted.exit_code, 1);
  EXPECT_NE(counted.out.find("is still in use by MELDRAKE (process " +
                             std::to_string(reader.pid()) + ")"),
            std::string::npos)
      << counted.out;
  reader.Release();
  EXPECT_EQ(reader.Wait(), 0);
}

// A run killed with its journal on disk; then the sysop puts other database
// files in place. Neither program rolls the journal onto them.
TEST(JournalOfOtherFiles, IsLeftInPlaceAndNothingIsWritten) {
  Folder f;
  ASSERT_EQ(RunCounter(f.path(), {"ONE.LOG", "-Q"}).exit_code, 0);
  const auto backup = DbFiles(f.dir.path());  // yesterday's copy
  ASSERT_EQ(RunCounter(f.path(), {"TWO.LOG", "-Q"}).exit_code, 0);
  {
    // --recount, so that the killed run changes the database and not only
    // the positions.
    HeldRun killed(f.dir.path(), korvanex::Main, {"ONE.LOG", "-Q", "--recount"},
                   FaultEnv::Step::kRemove, "FILENBR.JNL", true, kCommit);
    EXPECT_EQ(killed.Wait(), FaultEnv::kDieExitCode);
  }
  fs::remove(f.dir.path() / "FILENBR.RPT");
  ASSERT_TRUE(FileExists(f.dir.File("FILENBR.JNL")));
  for (const auto& [name, bytes] : backup) {
    WriteFile(f.dir.File(name), bytes);
  }
  const auto restored = DbFiles(f.dir.path());
  ASSERT_EQ(restored.count("FILENBR.JNL"), 1u);
  const std::string line =
      "The journal FILENBR.JNL was written for other contents of FILENBR.DAT and FILENBR.IDX "
      "(restored or replaced since): nothing was changed; move the journal away to keep these "
      "files.";
  const auto counter = RunBinary(f.path(), {"TWO.LOG", "-Q"});
  EXPECT_EQ(counter.exit_code, 1);
  EXPECT_EQ(Lines(counter.out).back(), line) << counter.out;
  EXPECT_EQ(DbFiles(f.dir.path()), restored);
  const auto analyser =
      testing_support::RunProcess(testing_support::ProgramPath("meldrake"), {"-Q"}, f.path());
  EXPECT_EQ(analyser.exit_code, 1);
  EXPECT_EQ(Lines(analyser.out).back(), line) << analyser.out;
  EXPECT_EQ(DbFiles(f.dir.path()), restored);
  EXPECT_FALSE(FileExists(f.dir.File("FILENBR.RPT")));
}

// An environment whose chosen steps fail as a read-only folder or a denied
// removal would, for a run as root as much as for any other.
class RefusingEnv final : public testing_support::CaptureEnv {
 public:
  std::string refuse_create;
  std::string refuse_remove;
  std::string refuse_read;
  int Open(const std::string& name, platform::OpenMode mode,
           std::unique_ptr<platform::File>* file) override {
    if ((mode == platform::OpenMode::kCreate && name == refuse_create) || name == refuse_read) {
      return platform::kAccessDenied;
    }
    return CaptureEnv::Open(name, mode, file);
  }
  int Remove(const std::string& name) override {
    return name == refuse_remove ? platform::kAccessDenied : CaptureEnv::Remove(name);
  }
};

testing_support::InProcessResult RunUnder(RefusingEnv& env,
                                          const testing_support::ProgramBody& body,
                                          const std::vector<std::string>& args,
                                          const fs::path& dir) {
  testing_support::InProcessResult r;
  testing_support::ScopedCwd cwd(dir);
  testing_support::ScopedEnv installed(&env);
  platform::SetTestClock(Today());
  platform::ResetScreen();
  r.exit_code = platform::RunProgram(body, args);
  platform::SetTestClock(std::nullopt);
  r.out = env.out;
  return r;
}

// Each way a run cannot go on is one line naming the file and the reason,
// exit code 1, and nothing changed.
TEST(RefusedRun, SaysWhatStopsItInOneLine) {
  struct Case {
    const char* what;
    bool analyser;
    std::string log;                                         // the counter's log
    std::function<void(const fs::path&, RefusingEnv&)> set;  // after a first counting run
    std::string line;
  };
  const Case cases[] = {
      {"a log that is a folder", false, "LOGS",
       [](const fs::path& d, RefusingEnv&) { fs::create_directory(d / "LOGS"); },
       "The log file LOGS cannot be opened (error 5: File access denied)."},
      {"a folder that cannot be written", false, "TWO.LOG",
       [](const fs::path&, RefusingEnv& env) { env.refuse_create = "FILENBR.JNL"; },
       "The folder of the count database FILENBR.DAT cannot be written: FILENBR.JNL cannot be "
       "made there (error 5: File access denied); nothing was changed."},
      {"a data file that cannot be created", false, "TWO.LOG",
       [](const fs::path& d, RefusingEnv&) {
         fs::remove(d / "FILENBR.DAT");
         fs::remove(d / "FILENBR.IDX");
         fs::create_directory(d / "FILENBR.DAT");
       },
       "The count database FILENBR.DAT cannot be created (error 5: File access denied)."},
      {"a lock file that cannot be made", false, "TWO.LOG",
       [](const fs::path& d, RefusingEnv&) {
         fs::remove(d / "FILENBR.LCK");
         fs::create_directory(d / "FILENBR.LCK");
       },
       "The count database FILENBR.DAT cannot be locked: FILENBR.LCK cannot be made or opened "
       "(error 5: File access denied); nothing was changed."},
      {"an index that cannot be read", true, "",
       [](const fs::path&, RefusingEnv& env) { env.refuse_read = "FILENBR.IDX"; },
       "The count index FILENBR.IDX cannot be read (error 5: File access denied)"},
  };
  const std::string blocked =
      "The journal name FILENBR.JNL is taken by a folder or cannot be looked at (error 5: File "
      "access denied): nothing was changed; move it away and run again.";
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (const bool analyser : {false, true}) {
    all.push_back({"a journal name taken by a folder", analyser, "TWO.LOG",
                   [](const fs::path& d, RefusingEnv&) { fs::create_directory(d / "FILENBR.JNL"); },
                   blocked});
  }
  for (const Case& c : all) {
    SCOPED_TRACE(std::string(c.what) + (c.analyser ? " (analyser)" : " (counter)"));
    Folder f;
    ASSERT_EQ(RunCounter(f.path(), {"ONE.LOG", "-Q"}).exit_code, 0);
    fs::remove(f.dir.path() / "FILENBR.RPT");
    RefusingEnv env;
    c.set(f.dir.path(), env);
    const auto before = DbFiles(f.dir.path());
    const auto r = c.analyser ? RunUnder(env, meldrake::Main, {"-Q"}, f.dir.path())
                              : RunUnder(env, korvanex::Main, {c.log, "-Q"}, f.dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[3], c.line);
    EXPECT_EQ(DbFiles(f.dir.path()), before);
    EXPECT_FALSE(FileExists(f.dir.File("FILENBR.RPT")));
  }
}

TEST(RefusedRun, AJournalUndoneButNotRemovedSaysTheDatabaseIsRestored) {
  for (const bool analyser : {false, true}) {
    SCOPED_TRACE(analyser ? "analyser" : "counter");
    Folder f;
    ASSERT_EQ(RunCounter(f.path(), {"ONE.LOG", "-Q"}).exit_code, 0);
    const auto before = DbFiles(f.dir.path());
    {
      HeldRun killed(f.dir.path(), korvanex::Main, {"TWO.LOG", "-Q"}, FaultEnv::Step::kRemove,
                     "FILENBR.JNL", true, kCommit);
      EXPECT_EQ(killed.Wait(), FaultEnv::kDieExitCode);
    }
    RefusingEnv env;
    env.refuse_remove = "FILENBR.JNL";
    const auto r = analyser ? RunUnder(env, meldrake::Main, {"-Q"}, f.dir.path())
                            : RunUnder(env, korvanex::Main, {"TWO.LOG", "-Q"}, f.dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(Lines(r.out).back(),
              "The last run was interrupted: its changes to the count database were undone, but "
              "its journal FILENBR.JNL cannot be removed (error 5: File access denied); remove "
              "it before the next run.")
        << r.out;
    auto now = DbFiles(f.dir.path());
    EXPECT_EQ(now.erase("FILENBR.JNL"), 1u);
    EXPECT_EQ(now, before);
  }
}

TEST(RefusedRun, TheAnalyserUndoesAJournalBeforeItLooksForItsScanList) {
  Folder f;
  ASSERT_EQ(RunCounter(f.path(), {"ONE.LOG", "-Q"}).exit_code, 0);
  const auto before = DbFiles(f.dir.path());
  {
    HeldRun killed(f.dir.path(), korvanex::Main, {"TWO.LOG", "-Q"}, FaultEnv::Step::kRemove,
                   "FILENBR.JNL", true, kCommit);
    EXPECT_EQ(killed.Wait(), FaultEnv::kDieExitCode);
  }
  const auto r =
      testing_support::RunInProcess(meldrake::Main, {"-Q", "-SNOLIST"}, f.path(), Today());
  EXPECT_EQ(r.exit_code, 6);
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[3], kRecoveryLine);
  EXPECT_EQ(lines[4], "Scan list file not found");
  EXPECT_EQ(DbFiles(f.dir.path()), before);
}

}  // namespace
}  // namespace counter_test
