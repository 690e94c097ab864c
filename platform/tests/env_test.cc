/*
 * Runs the default Env against real files in a temporary folder and checks the result codes
 * callers rely on: positioned file access, open modes, renaming and removing, locks, and the
 * clock. One test also swaps the installed Env for a dummy and back. Calls report failure by a
 * returned code, with 0 for success, so most checks compare that code and then look at the folder.
 */
#include "platform/env.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/error_codes.h"
#include "testing/test_support.h"

namespace platform {
namespace {

using testing_support::ReadFile;
using testing_support::TempDir;

TEST(EnvTest, PositionedReadsAndWrites) {
  TempDir dir;
  Env* env = DefaultEnv();
  std::unique_ptr<File> f;
  ASSERT_EQ(env->Open(dir.File("D.DAT"), OpenMode::kCreate, &f), 0);
  EXPECT_EQ(f->Name(), dir.File("D.DAT"));
  // Writing at offset 10 of an empty file leaves ten zero bytes in front, so the size becomes 10 +
  // 3 = 13.
  ASSERT_EQ(f->WriteAt(10, "abc", 3), 0);
  std::uint64_t size = 0;
  ASSERT_EQ(f->Size(&size), 0);
  EXPECT_EQ(size, 13u);
  char buf[20] = {};
  std::size_t got = 0;
  // Bytes 9 to 12 are all that is left, one zero from the gap and "abc". A short read is a
  // success, and got tells how much arrived; past the end it is 0.
  ASSERT_EQ(f->ReadAt(9, buf, 20, &got), 0);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(std::string(buf, 4), std::string("\0abc", 4));
  ASSERT_EQ(f->ReadAt(100, buf, 20, &got), 0);
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(f->Sync(), 0);
  ASSERT_EQ(f->Truncate(11), 0);
  ASSERT_EQ(f->Size(&size), 0);
  EXPECT_EQ(size, 11u);
  ASSERT_EQ(f->Close(), 0);
  // The object outlives its closing, and later calls on it return a code.
  EXPECT_EQ(f->Close(), kFileNotOpen);
  EXPECT_EQ(f->ReadAt(0, buf, 1, &got), kFileNotOpen);
  EXPECT_EQ(f->WriteAt(0, buf, 1), kFileNotOpen);
  EXPECT_EQ(env->SyncDirOf(dir.File("D.DAT")), 0);
}

TEST(EnvTest, OpenModes) {
  TempDir dir;
  Env* env = DefaultEnv();
  std::unique_ptr<File> f;
  EXPECT_EQ(env->Open(dir.File("NONE.DAT"), OpenMode::kRead, &f), kFileNotFound);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(env->Open(dir.File("NONE.DAT"), OpenMode::kReadWrite, &f), kFileNotFound);
  // The system gives ENOENT for a missing folder as well as a missing file, so errno alone cannot
  // yield these two different codes.
  EXPECT_EQ(env->Open(dir.File("NODIR/X.DAT"), OpenMode::kCreate, &f), kPathNotFound);
  EXPECT_EQ(env->Open("", OpenMode::kRead, &f), kFileNotFound);
  testing_support::WriteFile(dir.File("R.DAT"), "hello");
  ASSERT_EQ(env->Open(dir.File("R.DAT"), OpenMode::kRead, &f), 0);
  EXPECT_EQ(f->WriteAt(0, "x", 1), kInvalidHandle);  // read only
  f.reset();
  ASSERT_EQ(env->Open(dir.File("R.DAT"), OpenMode::kReadWrite, &f), 0);
  // kReadWrite keeps the contents, so one byte turns "hello" into "Jello"; kCreate below empties
  // the same file.
  EXPECT_EQ(f->WriteAt(0, "J", 1), 0);
  f.reset();  // closes
  EXPECT_EQ(testing_support::ReadFile(dir.File("R.DAT")), "Jello");
  ASSERT_EQ(env->Open(dir.File("R.DAT"), OpenMode::kCreate, &f), 0);
  f.reset();
  EXPECT_EQ(testing_support::ReadFile(dir.File("R.DAT")), "");
}

TEST(EnvTest, ExistsRenameRemove) {
  TempDir dir;
  Env* env = DefaultEnv();
  EXPECT_FALSE(env->Exists(dir.File("A")));
  EXPECT_FALSE(env->Exists(dir.path().string()));  // a folder is not a file
  EXPECT_FALSE(env->Exists(""));
  testing_support::WriteFile(dir.File("A"), "1");
  EXPECT_TRUE(env->Exists(dir.File("A")));
  EXPECT_EQ(env->Rename(dir.File("A"), dir.File("B")), 0);
  EXPECT_FALSE(env->Exists(dir.File("A")));
  EXPECT_TRUE(env->Exists(dir.File("B")));
  EXPECT_EQ(env->Rename(dir.File("A"), dir.File("C")), kFileNotFound);
  // B exists here, so the code can only be about the target's folder.
  EXPECT_EQ(env->Rename(dir.File("B"), dir.File("NODIR/C")), kPathNotFound);
  EXPECT_EQ(env->Remove(dir.File("B")), 0);
  EXPECT_EQ(env->Remove(dir.File("B")), kFileNotFound);
  EXPECT_EQ(env->Remove(dir.File("NODIR/B")), kPathNotFound);
}

// Locks exclude each other by open file, so two holders in one process
// behave as two processes do; a lock ends with its object, and with its
// process however that ends.
TEST(EnvTest, LocksAreSharedOrExclusiveAndEndWithTheirHolder) {
  TempDir dir;
  Env* env = DefaultEnv();
  const std::string name = dir.File("DB.LCK");
  std::unique_ptr<FileLock> a;
  std::unique_ptr<FileLock> b;
  ASSERT_EQ(env->Lock(name, true, "FIRST", &a), 0);
  ASSERT_TRUE(a);
  // The holder's text and process number are written into the lock file. A refused attempt must
  // leave them as they are, which the second read checks.
  EXPECT_EQ(ReadFile(name), "FIRST (process " + std::to_string(::getpid()) + ")\n");
  EXPECT_EQ(env->Lock(name, true, "SECOND", &b), kLockTaken);
  EXPECT_FALSE(b);
  EXPECT_EQ(env->Lock(name, false, "SECOND", &b), kLockTaken);
  EXPECT_EQ(ReadFile(name), "FIRST (process " + std::to_string(::getpid()) + ")\n");
  a.reset();
  ASSERT_EQ(env->Lock(name, false, "READER", &a), 0);
  ASSERT_EQ(env->Lock(name, false, "READER", &b), 0);
  std::unique_ptr<FileLock> c;
  // Two shared holders are allowed together, but an exclusive one has to wait until both are gone.
  EXPECT_EQ(env->Lock(name, true, "WRITER", &c), kLockTaken);
  a.reset();
  b.reset();

  // A holder killed on the spot leaves no lock behind.
  const pid_t pid = ::fork();
  // The child takes the lock and kills itself with SIGKILL, so no destructor or exit handler can
  // release it. SIGTERM instead marks a lock it failed to get. Locks a and b are released before
  // the fork, so the child inherits neither.
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::unique_ptr<FileLock> held;
    const int rc = DefaultEnv()->Lock(name, true, "CHILD", &held);
    ::kill(::getpid(), rc == 0 ? SIGKILL : SIGTERM);
    ::_exit(1);
  }
  int status = 0;
  // The child must have ended before the lock is tried again, or the attempt below could meet a
  // live holder.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // The dead holder's text stays in the file, so the text alone does not show that the lock is
  // held.
  EXPECT_EQ(ReadFile(name).substr(0, 6), "CHILD ");
  EXPECT_EQ(env->Lock(name, true, "AFTER", &c), 0);

  // No folder to make the lock file in.
  EXPECT_EQ(env->Lock(dir.File("NODIR/DB.LCK"), false, "X", &a), kPathNotFound);
  EXPECT_EQ(env->Lock(dir.path().string(), false, "X", &a), kAccessDenied);
}

TEST(EnvTest, GetAndSetEnv) {
  EXPECT_EQ(GetEnv(), DefaultEnv());
  struct Dummy : Env {
    int Open(const std::string&, OpenMode, std::unique_ptr<File>*) override { return 2; }
    int Rename(const std::string&, const std::string&) override { return 0; }
    int Remove(const std::string&) override { return 0; }
    bool Exists(const std::string&) override { return false; }
    int SyncDirOf(const std::string&) override { return 0; }
    DateTime Now() override { return {}; }
    Console& console() override { return DefaultEnv()->console(); }
    int Lock(const std::string&, bool, const std::string&, std::unique_ptr<FileLock>*) override {
      return 0;
    }
  } dummy;
  SetEnv(&dummy);
  EXPECT_EQ(GetEnv(), &dummy);
  // Null brings the default back. It must happen before dummy goes out of scope, or GetEnv would
  // return a dangling pointer to later tests.
  SetEnv(nullptr);
  EXPECT_EQ(GetEnv(), DefaultEnv());
}

TEST(EnvTest, SystemClockIsPlausible) {
  const DateTime d = DefaultEnv()->Now();
  // The real clock allows only range checks; a dow of 0 to 6 is also what DATE uses as its table
  // index.
  EXPECT_GE(d.year, 2020);
  EXPECT_GE(d.month, 1);
  EXPECT_LE(d.month, 12);
  EXPECT_GE(d.day, 1);
  EXPECT_LE(d.day, 31);
  EXPECT_GE(d.dow, 0);
  EXPECT_LE(d.dow, 6);
}

}  // namespace
}  // namespace platform
