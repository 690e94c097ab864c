/*
 * Checks an Env wrapper that numbers each changing file operation and can make a chosen one fail,
 * end the process, or be reported to an observer first. RunSteps performs a fixed series of eight
 * such operations, and the tests compare its results and the folder's contents with what should
 * follow. The step numbers in the tests refer to the order in RunSteps, so moving a call there
 * changes the expected values.
 */
#include "platform/fault_env.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error_codes.h"
#include "testing/test_support.h"

namespace platform {
namespace {

using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Eight steps, each of whose effect shows in the folder afterwards (the two
// syncs only in their result). Returns the result of every step.
std::vector<int> RunSteps(Env& env, const TempDir& dir) {
  WriteFile(dir.File("A"), "hello");
  WriteFile(dir.File("C"), "c");
  WriteFile(dir.File("F"), "f");
  std::vector<int> rc;
  std::unique_ptr<File> a;
  EXPECT_EQ(env.Open(dir.File("A"), OpenMode::kReadWrite, &a), 0);
  // Steps 1 to 3 take A from "hello" to "hel", then "Jel", then "Jel", a zero byte and "!",
  // because offset 4 lies one past the end. Opening A for reading and writing is not counted.
  rc.push_back(a->Truncate(3));
  rc.push_back(a->WriteAt(0, "J", 1));
  rc.push_back(a->WriteAt(4, "!", 1));
  rc.push_back(a->Sync());
  std::unique_ptr<File> d;
  // Creating a file is a step. When it is made to fail d stays null, hence the test before closing
  // it.
  rc.push_back(env.Open(dir.File("D"), OpenMode::kCreate, &d));
  rc.push_back(env.Rename(dir.File("C"), dir.File("E")));
  rc.push_back(env.Remove(dir.File("F")));
  rc.push_back(env.SyncDirOf(dir.File("A")));
  a->Close();
  if (d) {
    d->Close();
  }
  return rc;
}

TEST(FaultEnvTest, CountsEveryKindOfStep) {
  TempDir dir;
  FaultEnv env(DefaultEnv());
  const std::vector<int> rc = RunSteps(env, dir);
  EXPECT_EQ(rc, std::vector<int>(8, 0));
  EXPECT_EQ(env.steps(), 8u);
  EXPECT_EQ(env.steps(FaultEnv::Step::kTruncate), 1u);
  EXPECT_EQ(env.steps(FaultEnv::Step::kWrite), 2u);
  // The file's Sync and SyncDirOf both count as kSync.
  EXPECT_EQ(env.steps(FaultEnv::Step::kSync), 2u);
  EXPECT_EQ(env.steps(FaultEnv::Step::kCreate), 1u);
  EXPECT_EQ(env.steps(FaultEnv::Step::kRename), 1u);
  EXPECT_EQ(env.steps(FaultEnv::Step::kRemove), 1u);
  EXPECT_EQ(ReadFile(dir.File("A")), std::string("Jel\0!", 5));
}

TEST(FaultEnvTest, TheChosenStepFailsAndDoesNothing) {
  struct Case {
    int step;
    std::string a;
    bool d, c, e, f;
  };
  const std::string done("Jel\0!", 5);
  // The step made to fail is left out and the rest still run. Without step 1, "hello" becomes
  // "Jello" and then "Jell!"; without step 3 it stays "Jel". Steps 4 and 8 are syncs, so the
  // folder looks as if nothing had failed.
  const Case cases[] = {
      {1, "Jell!", true, false, true, false},
      {2, std::string("hel\0!", 5), true, false, true, false},
      {3, "Jel", true, false, true, false},
      {4, done, true, false, true, false},
      {5, done, false, false, true, false},
      {6, done, true, true, false, false},
      {7, done, true, false, true, true},
      {8, done, true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    TempDir dir;
    // A new wrapper for each case starts counting at step 1 again.
    FaultEnv env(DefaultEnv());
    env.FailAt(static_cast<std::uint64_t>(c.step), kDiskWriteError);
    const std::vector<int> rc = RunSteps(env, dir);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(rc[i], i + 1 == c.step ? kDiskWriteError : 0) << i;
    }
    EXPECT_EQ(ReadFile(dir.File("A")), c.a);
    EXPECT_EQ(FileExists(dir.File("D")), c.d);
    EXPECT_EQ(FileExists(dir.File("C")), c.c);
    EXPECT_EQ(FileExists(dir.File("E")), c.e);
    EXPECT_EQ(FileExists(dir.File("F")), c.f);
  }
}

TEST(FaultEnvTest, FailingFromThenOnFailsEveryLaterStep) {
  TempDir dir;
  FaultEnv env(DefaultEnv());
  env.FailAt(6, 28, /*from_then_on=*/true);
  const std::vector<int> rc = RunSteps(env, dir);
  // The given code, 28, comes back unchanged from steps 6 to 8, so C is not renamed and F not
  // removed.
  EXPECT_EQ(rc, (std::vector<int>{0, 0, 0, 0, 0, 28, 28, 28}));
  EXPECT_TRUE(FileExists(dir.File("C")));
  EXPECT_TRUE(FileExists(dir.File("F")));
}

TEST(FaultEnvTest, DyingEndsTheProcessBeforeTheStep) {
  TempDir dir;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    FaultEnv env(DefaultEnv());
    // Only the child may die, so the wrapper is made after the fork. If it got through all the
    // steps it would exit with 0, which the parent tells apart from kDieExitCode.
    env.DieAt(3);
    RunSteps(env, dir);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), FaultEnv::kDieExitCode);
  EXPECT_EQ(ReadFile(dir.File("A")), "Jel");  // steps 1 and 2 done, 3 not
  EXPECT_TRUE(FileExists(dir.File("C")));
}

TEST(FaultEnvTest, TheObserverSeesEachStepBeforeItIsDone) {
  TempDir dir;
  FaultEnv env(DefaultEnv());
  std::vector<std::string> seen;
  env.SetObserver([&](std::uint64_t n, FaultEnv::Step kind, const std::string& name) {
    if (kind == FaultEnv::Step::kWrite) {
      seen.push_back(std::to_string(n) + " " + ReadFile(name));
    }
  });
  RunSteps(env, dir);
  // Each write shows A as the step before it left it: "hel" after the truncation, "Jel" after the
  // first write. Step 1 is no write and is not recorded.
  EXPECT_EQ(seen, (std::vector<std::string>{"2 hel", "3 Jel"}));
}

}  // namespace
}  // namespace platform
