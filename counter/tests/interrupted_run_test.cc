// A counter run stopped at any step by which it changes a file, by a kill or
// by a failed write, leaves the count database as it was before the run or
// as a complete run leaves it. A run that sees its write fail undoes itself;
// after a kill, the next run of either program undoes it and says so. Each
// interrupted run is a forked child, so that a kill really ends the process
// on the spot.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "analyser/meldrake.h"
#include "common/count_record.h"
#include "counter/korvanex.h"
#include "counter/tests/counter_fixture.h"
#include "keyfile/check.h"
#include "keyfile/dataset.h"
#include "keyfile/index_file.h"
#include "keyfile/journal.h"
#include "platform/clock.h"
#include "platform/error_codes.h"
#include "platform/fault_env.h"
#include "platform/program_exit.h"
#include "platform/screen.h"
#include "testing/capture_env.h"
#include "testing/no_sync_file.h"

namespace counter_test {
namespace {

namespace fs = std::filesystem;
using platform::FaultEnv;
using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

constexpr char kDat[] = "FILENBR.DAT";
constexpr char kIdx[] = "FILENBR.IDX";
constexpr char kJnl[] = "FILENBR.JNL";
constexpr char kOld[] = "OLDDATA.DAT";
constexpr std::size_t kDatRecord = 46;
constexpr std::size_t kIdxRecord = 1601;
constexpr char kRecoveryLine[] =
    "The last run was interrupted: its changes to the count database were undone";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Every file of a folder with its bytes.
using Files = std::map<std::string, std::string>;

Files Snapshot(const fs::path& dir) {
  Files files;
  for (const auto& e : fs::directory_iterator(dir)) {
    files[e.path().filename().string()] = ReadFile(e.path().string());
  }
  return files;
}

void Restore(const fs::path& dir, const Files& files) {
  for (const auto& e : fs::directory_iterator(dir)) {
    fs::remove_all(e.path());
  }
  for (const auto& [name, bytes] : files) {
    WriteFile((dir / name).string(), bytes);
  }
}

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
                                         const fs::path& dir) {
  NoSyncEnv env;
  testing_support::InProcessResult r;
  {
    testing_support::ScopedCwd cwd(dir);
    testing_support::ScopedEnv installed(&env);
    platform::SetTestClock(Today());
    platform::ResetScreen();
    r.exit_code = platform::RunProgram(body, args);
    platform::SetTestClock(std::nullopt);
  }
  r.out = env.out;
  r.err = env.err;
  return r;
}

// ---------------------------------------------------------------------------
// The counter in a child process under the fault injector.

struct Fault {
  enum Kind { kCount, kDie, kFail } kind = kCount;
  std::uint64_t at = 0;
  bool from_then_on = false;
};

struct ChildResult {
  int exit_code = -1;
  // Only from a child that ran to its end:
  std::uint64_t steps = 0;
  std::vector<std::string> trace;  // one line per step: its kind and file
  std::string screen;
};

const char* StepName(FaultEnv::Step kind) {
  switch (kind) {
    case FaultEnv::Step::kWrite:
      return "write";
    case FaultEnv::Step::kSync:
      return "sync";
    case FaultEnv::Step::kRename:
      return "rename";
    case FaultEnv::Step::kTruncate:
      return "truncate";
    case FaultEnv::Step::kRemove:
      return "remove";
    case FaultEnv::Step::kCreate:
      return "create";
  }
  return "?";
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Runs body (a program's main module) on args in dir, in a child process.
ChildResult RunChild(const fs::path& dir, const testing_support::ProgramBody& body,
                     const std::vector<std::string>& args, const Fault& fault) {
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return {};
  }
  if (pid == 0) {
    ::close(fds[0]);
    int code = 250;
    std::string report;
    try {
      fs::current_path(dir);
      NoSyncEnv capture;
      FaultEnv env(&capture);
      std::string trace;
      switch (fault.kind) {
        case Fault::kCount:
          env.CountOnly();
          env.SetObserver([&trace](std::uint64_t, FaultEnv::Step kind, const std::string& name) {
            trace += std::string(StepName(kind)) + " " + name + "\n";
          });
          break;
        case Fault::kDie:
          env.DieAt(fault.at);
          break;
        case Fault::kFail:
          env.FailAt(fault.at, platform::kDiskWriteError, fault.from_then_on);
          break;
      }
      platform::SetEnv(&env);
      platform::SetTestClock(Today());
      platform::ResetScreen();
      code = platform::RunProgram(body, args);
      platform::SetEnv(nullptr);
      report = std::to_string(env.steps()) + "\n" + trace + "\n" + capture.out + capture.err;
    } catch (...) {
      report = "0\n\nunexpected exception\n";
    }
    WriteAll(fds[1], report);
    ::_exit(code);
  }
  ::close(fds[1]);
  std::string got;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ChildResult r;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (!got.empty()) {
    std::istringstream in(got);
    std::string line;
    std::getline(in, line);
    r.steps = std::stoull(line);
    while (std::getline(in, line) && !line.empty()) {
      r.trace.push_back(line);
    }
    r.screen.assign(std::istreambuf_iterator<char>(in), {});
  }
  return r;
}

// ---------------------------------------------------------------------------
// What a database folder holds that matters.

std::int32_t I32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    v |= std::uint32_t{static_cast<std::uint8_t>(bytes[at + i])} << (8 * i);
  }
  return static_cast<std::int32_t>(v);
}

// A free list read from the raw file: its head, then each link in turn, up
// to the end mark, a link out of range or a record met twice.
std::string FreeChain(const std::string& file, std::size_t record) {
  std::ostringstream out;
  const std::int64_t records = static_cast<std::int64_t>(file.size() / record);
  std::set<std::int32_t> met;
  for (std::int32_t r = I32(file, 0); r != -1;
       r = I32(file, static_cast<std::size_t>(r) * record)) {
    out << ' ' << r;
    if (r < 1 || r >= records) {
      out << " (out of range)";
      break;
    }
    if (!met.insert(r).second) {
      out << " (again)";
      break;
    }
  }
  return out.str();
}

struct DbState {
  std::map<std::string, std::optional<std::string>> raw;  // each file's bytes, or absent
  std::string canonical;                                  // empty without a database
  std::int64_t pages = 0;                                 // live index pages
  int height = 0;
  bool sound = false;  // the checker finds no fault
};

// The database in dir through the engine and the checker, one fact a line:
// the header fields, both free lists, the checker's findings, then every
// entry in key order with its record number and decoded fields. Freed bytes
// and bytes past a string's length do not appear.
std::string Canonical(const fs::path& dir, DbState* state) {
  const std::string dat = ReadFile((dir / kDat).string());
  const std::string idx = ReadFile((dir / kIdx).string());
  std::ostringstream out;
  if (dat.size() < 14 || idx.size() < 14) {
    out << "short headers: " << dat.size() << ' ' << idx.size() << '\n';
    return out.str();
  }
  out << "data: records " << dat.size() / kDatRecord << " free " << I32(dat, 4) << " list"
      << FreeChain(dat, kDatRecord) << '\n';
  out << "index: records " << idx.size() / kIdxRecord << " free " << I32(idx, 4) << " root "
      << I32(idx, 8) << " list" << FreeChain(idx, kIdxRecord) << '\n';
  const keyfile::CheckResult check = keyfile::CheckDataset(
      (dir / kDat).string(), (dir / kIdx).string(), keyfile::CheckOptions{12, 46});
  state->pages = check.pages;
  state->sound = check.sound();
  state->height = check.height;
  out << "check: keys " << check.keys << " height " << check.height << " pages " << check.pages
      << '\n'
      << check.Describe();

  testing_support::ScopedCwd cwd(dir);
  keyfile::INITKEYFILE();
  keyfile::DATASET ds;
  keyfile::KFOpen(ds, keyfile::FILENAME(kDat), 46, keyfile::FILENAME(kIdx), 12);
  if (!keyfile::OK) {
    out << "does not open: " << keyfile::KFSTATUS << '\n';
    return out.str();
  }
  common::FileDbRecBytes bytes{};
  keyfile::KFANYKEY key;
  keyfile::KFRESET(ds);
  for (keyfile::KFNext(ds, bytes.data(), key); keyfile::OK;
       keyfile::KFNext(ds, bytes.data(), key)) {
    const common::FILEDBREC rec = common::DecodeFileDbRec(bytes.data());
    out << '[' << key.str() << "] @" << keyfile::KFRECNUM << " status " << rec.RECSTATUS << " ["
        << rec.FILENAME.str() << "] " << rec.FIRSTDOWNLOAD.str() << '|' << rec.LASTDOWNLOAD.str()
        << " count " << rec.DLCOUNT << " upd [" << rec.DATEUPDATE.str() << "]\n";
  }
  keyfile::KFClose(ds);
  return out.str();
}

// The files of the database in dir; with canonical, also its canonical form.
DbState ReadState(const fs::path& dir, bool canonical = true) {
  DbState s;
  for (const char* name : {kDat, kIdx, kOld, kJnl}) {
    const fs::path p = dir / name;
    if (fs::exists(p)) {
      s.raw[name] = ReadFile(p.string());
    } else {
      s.raw[name] = std::nullopt;
    }
  }
  if (canonical && s.raw[kIdx] && s.raw[kDat]) {
    s.canonical = Canonical(dir, &s);
  }
  return s;
}

// Where two canonical forms part: the line, from a little before the first
// differing character on.
std::string FirstDifference(const std::string& a, const std::string& b) {
  std::istringstream ia(a);
  std::istringstream ib(b);
  std::string la;
  std::string lb;
  for (int line = 1;; ++line) {
    const bool ga = static_cast<bool>(std::getline(ia, la));
    const bool gb = static_cast<bool>(std::getline(ib, lb));
    if (!ga && !gb) {
      return "none";
    }
    if (!ga || !gb || la != lb) {
      std::size_t at = 0;
      while (at < la.size() && at < lb.size() && la[at] == lb[at]) {
        ++at;
      }
      const std::size_t from = at < 40 ? 0 : at - 40;
      auto part = [from](bool got, const std::string& l) {
        return got ? "'..." + l.substr(std::min(from, l.size()), 100) + "'" : std::string("<end>");
      };
      return "line " + std::to_string(line) + ": " + part(ga, la) + " vs " + part(gb, lb);
    }
  }
}

struct NamedState {
  std::string name;
  DbState state;
};

// The name of the allowed state that the database in dir equals; empty
// (with a failure added) when there is none. Recovery puts back the very
// bytes, so every file must equal the state's byte for byte; the canonical
// form, a function of those bytes, then equals too. When no state matches,
// the canonical forms show where the meaning differs.
std::string Matching(const fs::path& dir, const std::vector<NamedState>& allowed,
                     const std::string& where) {
  DbState s = ReadState(dir, false);
  for (const NamedState& a : allowed) {
    if (s.raw == a.state.raw) {
      return a.name;
    }
  }
  s = ReadState(dir);
  std::ostringstream why;
  for (const NamedState& a : allowed) {
    why << "\n  not " << a.name << ": canonical "
        << FirstDifference(s.canonical, a.state.canonical);
    for (const auto& [file, bytes] : a.state.raw) {
      const auto& mine = s.raw.at(file);
      if (mine != bytes) {
        why << "; " << file << (mine ? " " + std::to_string(mine->size()) + " bytes" : " absent")
            << " vs " << (bytes ? std::to_string(bytes->size()) + " bytes" : "absent");
      }
    }
  }
  ADD_FAILURE() << where << ": the database is in no allowed state" << why.str();
  return {};
}

// ---------------------------------------------------------------------------
// Scenarios.

std::string Name(int n, const char* prefix = "F") {
  std::string digits = std::to_string(n);
  digits.insert(0, digits.size() < 4 ? 4 - digits.size() : 0, '0');
  return prefix + digits + ".ZIP";
}

std::string Day(int day) {
  return (day < 10 ? "0" : "") + std::to_string(day) + " Aug";
}

// A database that has lived a while: entries counted, pruned so that records
// and pages were freed, then counted again so that some were taken back from
// the free lists, which are still not empty.
Files LivedInFolder(const fs::path& dir) {
  std::vector<std::string> lines;
  for (int i = 0; i < 700; ++i) {
    for (int d = 0; d <= i % 4; ++d) {
      lines.push_back(OpusDl("C:\\FILES\\" + Name(i), Day(1 + (i + 3 * d) % 20)));
    }
  }
  WriteFile((dir / "DAY1.LOG").string(), Log(lines));
  WriteFile((dir / "EMPTY.LOG").string(), "");
  EXPECT_EQ(RunCounter(dir.string(), {"DAY1.LOG", "-Q"}).exit_code, 0);
  EXPECT_EQ(RunCounter(dir.string(), {"EMPTY.LOG", "-Q", "-D1"}).exit_code, 0);
  lines.clear();
  for (int i = 0; i < 100; ++i) {
    lines.push_back(MaxDl("D:\\NEW\\" + Name(2000 + 3 * i), Day(15)));
  }
  WriteFile((dir / "DAY2.LOG").string(), Log(lines));
  EXPECT_EQ(RunCounter(dir.string(), {"DAY2.LOG", "-Q"}).exit_code, 0);

  // Today's log: some entries counted again, some new ones.
  lines.clear();
  for (int i = 0; i < 700; i += 5) {
    lines.push_back(BinkSent("C:\\FILES\\" + Name(i), Day(21)));
  }
  for (int i = 0; i < 40; ++i) {
    lines.push_back(OpusDl("C:\\FILES\\" + Name(3000 + i), Day(21)));
  }
  WriteFile((dir / "TODAY.LOG").string(), Log(lines));
  fs::remove(dir / "DAY1.LOG");
  fs::remove(dir / "DAY2.LOG");
  fs::remove(dir / "FILENBR.RPT");
  WriteFile((dir / "OKDATA.DAT").string(), "F0001.ZIP    here\r\nNOPE.ZIP     there\r\n");
  return Snapshot(dir);
}

std::string OldField(const std::string& text, std::size_t capacity) {
  std::string f(1, static_cast<char>(text.size()));
  f += text;
  f.resize(capacity + 1, '\0');
  return f;
}

// An older flat count file with its names filled to 12, as the log scan
// makes its keys, so that today's log meets them.
Files OldCountFolder(const fs::path& dir, int records = 300) {
  std::string old;
  for (int i = 0; i < records; ++i) {
    std::string name = Name(i, "C");
    name.resize(12, ' ');
    std::string count = std::to_string(1 + i % 9);
    count.insert(0, 5 - count.size(), ' ');
    old += OldField(name, 12) + OldField(Day(1 + i % 28) + " 88", 9) +
           OldField(i % 5 == 0 ? "         " : Day(1 + i % 28) + " 89", 9) + OldField(count, 5);
  }
  WriteFile((dir / kDat).string(), old);
  std::vector<std::string> lines;
  for (int i = 0; i < 300; i += 4) {
    lines.push_back(OpusDl("C:\\FILES\\" + Name(i, "C"), Day(21)));
  }
  for (int i = 0; i < 30; ++i) {
    lines.push_back(OpusDl("C:\\FILES\\" + Name(500 + i, "C"), Day(21)));
  }
  WriteFile((dir / "TODAY.LOG").string(), Log(lines));
  WriteFile((dir / "EMPTY.LOG").string(), "");
  WriteFile((dir / "OKDATA.DAT").string(), "C0001.ZIP    here\r\n");
  return Snapshot(dir);
}

// The state of the folder after the counter ran to its end with args.
DbState CompletedState(const Files& initial, const std::vector<std::string>& args) {
  TempDir dir;
  Restore(dir.path(), initial);
  const auto r = RunCounter(dir.path().string(), args);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_FALSE(FileExists(dir.File(kJnl)));
  return ReadState(dir.path());
}

// The failures recorded in the running test so far.
int FailureParts() {
  const ::testing::TestResult* result =
      ::testing::UnitTest::GetInstance()->current_test_info()->result();
  int n = 0;
  for (int i = 0; i < result->total_part_count(); ++i) {
    n += result->GetTestPartResult(i).failed() ? 1 : 0;
  }
  return n;
}

std::string Describe(const ChildResult& counted, std::uint64_t k) {
  return k >= 1 && k <= counted.trace.size() ? counted.trace[k - 1] : "?";
}

// Runs args on a fresh copy of initial for every step k, once killed before
// step k and once with step k failing (and, now and then, every step from k
// on failing, as on a full disk); after each, undoes the run as the next
// start does and checks the database against the allowed states.
// The steps at which to cut a run of n steps: every one, or with gap > 1
// every gap-th; the last few always, since they cut the run after its
// commit point; and, when near_journal, every step within 20 after each
// step on the journal, where the run moves from one guarantee to the next.
std::vector<std::uint64_t> StepsToCut(const ChildResult& counted, std::uint64_t gap,
                                      bool near_journal) {
  const std::uint64_t n = counted.steps;
  std::set<std::uint64_t> ks;
  for (std::uint64_t k = 1; k <= n; k += gap) {
    ks.insert(k);
  }
  for (std::uint64_t k = n > 4 ? n - 4 : 1; k <= n; ++k) {
    ks.insert(k);
  }
  if (near_journal) {
    for (std::uint64_t k = 1; k <= n; ++k) {
      const std::string& step = counted.trace[k - 1];
      if (step.size() > std::strlen(kJnl) &&
          step.compare(step.size() - std::strlen(kJnl), std::string::npos, kJnl) == 0) {
        for (std::uint64_t j = k; j <= n && j < k + 20; ++j) {
          ks.insert(j);
        }
      }
    }
  }
  return {ks.begin(), ks.end()};
}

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
        const keyfile::RecoverResult rr =
            keyfile::KFRecover(keyfile::FILENAME(kDat), keyfile::FILENAME(kIdx), {kOld});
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
  ASSERT_NE(I32(*before.raw.at(kDat), 0), -1) << before.canonical.substr(0, 200);
  ASSERT_NE(I32(*before.raw.at(kIdx), 0), -1) << before.canonical.substr(0, 200);

  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  // -D2 deletes most of the entries counted twice or less, -L those not
  // downloaded since 14 August; both merge many pages.
  const Case cases[] = {
      {"by count", {"TODAY.LOG", "-Q", "-D2"}},
      {"by date", {"TODAY.LOG", "-Q", "-L08/14/1989"}},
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
  // A small spill size, so that a database this size spills several times.
  struct SmallSpills {
    SmallSpills() { keyfile::Journal::SetDefaultSpillThreshold(std::size_t{1} << 20); }
    ~SmallSpills() { keyfile::Journal::SetDefaultSpillThreshold(0); }
  } small_spills;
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
