#include "counter/tests/interrupted_run_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <set>
#include <sstream>

#include "common/count_record.h"
#include "counter/korvanex.h"
#include "counter/tests/counter_fixture.h"
#include "keyfile/check.h"
#include "keyfile/dataset.h"
#include "keyfile/index_file.h"
#include "platform/clock.h"
#include "platform/error_codes.h"
#include "platform/program_exit.h"
#include "platform/screen.h"

namespace counter_test {

namespace fs = std::filesystem;
using platform::FaultEnv;
using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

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

namespace {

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

}  // namespace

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
      testing_support::PowerLossEnv disk(&capture);
      FaultEnv env(fault.kind == Fault::kPowerCut ? static_cast<platform::Env*>(&disk) : &capture);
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
        case Fault::kPowerCut:
          env.CountOnly();
          disk.LoseSyncs(fault.lost);
          env.SetObserver(
              [&disk, &fault](std::uint64_t number, FaultEnv::Step, const std::string&) {
                if (number == fault.at) {
                  disk.PowerCut(fault.cut, fault.seed);
                  ::_exit(FaultEnv::kDieExitCode);
                }
              });
          break;
      }
      platform::SetEnv(&env);
      platform::SetTestClock(Today());
      platform::ResetScreen();
      code = platform::RunProgram(body, args);
      platform::SetEnv(nullptr);
      if (fault.kind == Fault::kPowerCut) {
        disk.PowerCut(fault.cut, fault.seed);  // the power fails once the run is over
      }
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

std::int32_t Int32At(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    v |= std::uint32_t{static_cast<std::uint8_t>(bytes[at + i])} << (8 * i);
  }
  return static_cast<std::int32_t>(v);
}

namespace {

// A free list read from the raw file: its head, then each link in turn, up
// to the end mark, a link out of range or a record met twice.
std::string FreeChain(const std::string& file, std::size_t record) {
  std::ostringstream out;
  const std::int64_t records = static_cast<std::int64_t>(file.size() / record);
  std::set<std::int32_t> met;
  for (std::int32_t r = Int32At(file, 0); r != -1;
       r = Int32At(file, static_cast<std::size_t>(r) * record)) {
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

}  // namespace

namespace {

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
  out << "data: records " << dat.size() / kDatRecord << " free " << Int32At(dat, 4) << " list"
      << FreeChain(dat, kDatRecord) << '\n';
  out << "index: records " << idx.size() / kIdxRecord << " free " << Int32At(idx, 4) << " root "
      << Int32At(idx, 8) << " list" << FreeChain(idx, kIdxRecord) << '\n';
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
  if (!ds.engine->OK) {
    out << "does not open: " << ds.engine->KFSTATUS << '\n';
    return out.str();
  }
  common::FileDbRecBytes bytes{};
  keyfile::AnyKey key;
  keyfile::KFRESET(ds);
  for (keyfile::KFNext(ds, bytes.data(), key); ds.engine->OK;
       keyfile::KFNext(ds, bytes.data(), key)) {
    const common::FILEDBREC rec = common::DecodeFileDbRec(bytes.data());
    out << '[' << key.str() << "] @" << ds.engine->KFRECNUM << " status " << rec.RECSTATUS << " ["
        << rec.FILENAME.str() << "] " << rec.FIRSTDOWNLOAD.str() << '|' << rec.LASTDOWNLOAD.str()
        << " count " << rec.DLCOUNT << " upd [" << rec.DATEUPDATE.str() << "]\n";
  }
  keyfile::KFClose(ds);
  return out.str();
}

}  // namespace

// The files of the database in dir; with canonical, also its canonical form.
DbState ReadState(const fs::path& dir, bool canonical) {
  DbState s;
  for (const char* name : {kDat, kIdx, kOld, kJnl, kPos}) {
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

namespace {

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

}  // namespace

std::string FindMatch(const fs::path& dir, const std::vector<NamedState>& allowed,
                      std::string* why) {
  DbState s = ReadState(dir, false);
  for (const NamedState& a : allowed) {
    if (s.raw == a.state.raw) {
      return a.name;
    }
  }
  std::ostringstream out;
  try {
    // Quiet: a database the engine gives up on has it say so on the screen.
    testing_support::InstalledCaptureEnv quiet;
    s = ReadState(dir);
  } catch (...) {
    // The engine's fatal-error path ends a run by unwinding it.
    out << "\n  the engine stopped on the database";
  }
  for (const NamedState& a : allowed) {
    out << "\n  not " << a.name << ": canonical "
        << FirstDifference(s.canonical, a.state.canonical);
    for (const auto& [file, bytes] : a.state.raw) {
      const auto& mine = s.raw.at(file);
      if (mine != bytes) {
        out << "; " << file << (mine ? " " + std::to_string(mine->size()) + " bytes" : " absent")
            << " vs " << (bytes ? std::to_string(bytes->size()) + " bytes" : "absent");
      }
    }
  }
  if (why != nullptr) {
    *why = out.str();
  }
  return {};
}

std::string Matching(const fs::path& dir, const std::vector<NamedState>& allowed,
                     const std::string& where) {
  std::string why;
  std::string name = FindMatch(dir, allowed, &why);
  if (name.empty()) {
    ADD_FAILURE() << where << ": the database is in no allowed state" << why;
  }
  return name;
}

// ---------------------------------------------------------------------------
// Scenarios.

std::string Name(int n, const char* prefix) {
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

namespace {

std::string OldField(const std::string& text, std::size_t capacity) {
  std::string f(1, static_cast<char>(text.size()));
  f += text;
  f.resize(capacity + 1, '\0');
  return f;
}

}  // namespace

// An older flat count file with its names filled to 12, as the log scan
// makes its keys, so that today's log meets them.
Files OldCountFolder(const fs::path& dir, int records) {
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

}  // namespace counter_test
