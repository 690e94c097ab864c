/*
 * Runs a program's main module inside a scratch folder and turns broken promises into aborts. A
 * target fills a Scratch, passes its path to RunConfined, judges the exit code and then inspects
 * the files left behind. During a run a ConfinedEnv stands in as the platform's environment and
 * refuses names that lead out of the current folder, which RunConfined has set to the scratch one.
 * The current folder, environment, clock and screen belong to the whole process, so two runs must
 * not overlap in it.
 */
#include "fuzz/harness.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "keyfile/check.h"
#include "platform/clock.h"
#include "platform/error_codes.h"
#include "platform/program_exit.h"
#include "platform/screen.h"

namespace kvx_fuzz {

namespace fs = std::filesystem;

namespace {

std::string ScratchRoot() {
  // A missing or unwritable /dev/shm falls through to the system's temporary folder.
  std::error_code ec;
  // A memory file system keeps the many small writes per input cheap.
  if (fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) {
    return "/dev/shm";
  }
  return fs::temp_directory_path().string();
}

// Removes the folders of fuzz processes that are gone: a finding aborts and
// a stopped run is killed, and neither removes its own folder.
void RemoveStaleScratch(const std::string& root) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    const std::string name = entry.path().filename().string();
    // The last dash, because target names hold dashes too: kvx-fuzz-command-line-4242 must give
    // 4242.
    const std::size_t dash = name.rfind('-');
    if (name.rfind("kvx-fuzz-", 0) != 0 || dash == std::string::npos) {
      continue;
    }
    const long pid = std::strtol(name.c_str() + dash + 1, nullptr, 10);
    // Signal 0 sends nothing and only tests whether the process exists. Any error but ESRCH, such
    // as EPERM for another user's process, means it may be alive, so its folder stays. The test
    // for pid > 0 matters because kill takes zero and negative values as process groups, and
    // strtol gives 0 when no digits follow the dash.
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      std::error_code ignored;
      fs::remove_all(entry.path(), ignored);
    }
  }
}

}  // namespace

Scratch::Scratch(const std::string& name) {
  const std::string root = ScratchRoot();
  RemoveStaleScratch(root);
  path_ = root + "/kvx-fuzz-" + name + "-" + std::to_string(::getpid());
  std::error_code ec;
  // A folder left under a reused process number looks alive to RemoveStaleScratch, since that
  // number is now this process, so it is cleared here.
  fs::remove_all(path_, ec);
  fs::create_directories(path_);
}

Scratch::~Scratch() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void Scratch::Reset() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(path_, ec)) {
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
  }
}

void Scratch::Write(const std::string& name, std::string_view bytes) const {
  std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    Finding("cannot write scratch file " + File(name));
  }
}

std::string Scratch::Read(const std::string& name, bool* present) const {
  std::ifstream in(File(name), std::ios::binary);
  if (present != nullptr) {
    *present = static_cast<bool>(in);
  }
  if (!in) {
    return {};
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// With no NUL, find gives npos and substr keeps the whole name. "A" followed by NUL and "/x"
// passes as "A", and the empty name passes too.
bool IsConfinedName(const std::string& name) {
  // The file system stops at a NUL, so only what comes before it counts.
  const std::string seen = name.substr(0, name.find('\0'));
  return seen.find('/') == std::string::npos && seen != "." && seen != "..";
}

int ConfinedEnv::Open(const std::string& name, platform::OpenMode mode,
                      std::unique_ptr<platform::File>* file) {
  // The name is noted before the open is tried, so a failed open for writing counts as a change as
  // well.
  if (mode != platform::OpenMode::kRead) {
    changed.insert(name);
  }
  if (!IsConfinedName(name)) {
    return platform::kPathNotFound;
  }
  return CaptureEnv::Open(name, mode, file);
}

int ConfinedEnv::Rename(const std::string& from, const std::string& to) {
  changed.insert(from);
  changed.insert(to);
  if (!IsConfinedName(from) || !IsConfinedName(to)) {
    return platform::kPathNotFound;
  }
  return CaptureEnv::Rename(from, to);
}

int ConfinedEnv::Remove(const std::string& name) {
  changed.insert(name);
  if (!IsConfinedName(name)) {
    return platform::kPathNotFound;
  }
  return CaptureEnv::Remove(name);
}

bool ConfinedEnv::Exists(const std::string& name) {
  return IsConfinedName(name) && CaptureEnv::Exists(name);
}

int ConfinedEnv::SyncDirOf(const std::string& name) {
  if (!IsConfinedName(name)) {
    return platform::kPathNotFound;
  }
  return CaptureEnv::SyncDirOf(name);
}

int RunConfined(const testing_support::ProgramBody& body, const std::vector<std::string>& args,
                const std::string& dir, std::set<std::string>* changed) {
  // Restores the folder, the environment and the clock however the body ends.
  struct Restore {
    // Initialised when restore is constructed, so it holds the folder from before the switch to
    // dir.
    fs::path cwd = fs::current_path();
    ~Restore() {
      platform::SetTestClock(std::nullopt);
      platform::SetEnv(nullptr);
      platform::ResetScreen();
      std::error_code ec;
      // The error_code form does not throw on a file system error; an exception leaving a
      // destructor would end the process.
      fs::current_path(cwd, ec);
    }
  } restore;
  fs::current_path(dir);
  ConfinedEnv env;
  platform::SetEnv(&env);
  // A fixed day keeps every run of an input the same.
  platform::SetTestClock(testing_support::MakeDateTime(1990, 6, 15));
  platform::ResetScreen();
  const int code = platform::RunProgram(body, args);
  // For looking into one input by hand: what the run would have shown.
  if (std::getenv("KVX_FUZZ_SHOW") != nullptr) {
    std::fprintf(stderr, "%s%s[exit code %d]\n", env.out.c_str(), env.err.c_str(), code);
  }
  // An exception that passes through RunProgram skips this and leaves the caller's set as it was.
  if (changed != nullptr) {
    *changed = env.changed;
  }
  return code;
}

// Code 255 passes here whatever state the dataset was in; FuzzEngine makes the stricter test, that
// a sound dataset must not end that way, itself.
bool IsCleanExit(int code) {
  switch (code) {
    case 0:    // a complete run
    case 1:    // the help screen, a refusal, a missing database
    case 6:    // the analyser's scan list cannot be opened
    case 255:  // the engine's fatal path
    case platform::kFileNotFound:
    case platform::kPathNotFound:
    case platform::kTooManyOpenFiles:
    case platform::kAccessDenied:
    case platform::kDiskReadError:
    case platform::kDiskWriteError:
    case platform::kFileNotOpen:
      return true;
    default:
      return false;
  }
}

void Finding(const std::string& what) {
  std::fprintf(stderr, "FUZZ FINDING: %s\n", what.c_str());
  std::fflush(stderr);
  // An exception could be caught on its way out of a program body; abort cannot, and it runs no
  // destructors.
  std::abort();
}

std::vector<std::string> Split(std::string_view bytes, std::string_view separators,
                               std::size_t max) {
  std::vector<std::string> parts;
  // One place is held back for the remainder: with max 3 and a comma as separator, "a,b,c,d" gives
  // "a", "b" and "c,d". A max of 0 or 1 gives the whole input as one part.
  while (parts.size() + 1 < max) {
    const std::size_t cut = bytes.find_first_of(separators);
    if (cut == std::string_view::npos) {
      break;
    }
    parts.emplace_back(bytes.substr(0, cut));
    bytes.remove_prefix(cut + 1);
  }
  // Added even when empty, so the result has at least one part: empty input gives one empty
  // string, which FuzzCommandLine avoids by not calling for it.
  parts.emplace_back(bytes);
  return parts;
}

namespace {

keyfile::CheckResult CheckDatabase(const Scratch& scratch) {
  keyfile::CheckOptions options;
  // The key and record lengths must agree with those the database was made with; the engine target
  // uses the same pair as kKeyLen and kRecLen.
  options.keyl = 12;
  options.reclen = 46;
  return keyfile::CheckDataset(scratch.File("FILENBR.DAT"), scratch.File("FILENBR.IDX"), options);
}

}  // namespace

void ExpectSoundDatabase(const Scratch& scratch, const std::string& who) {
  const keyfile::CheckResult result = CheckDatabase(scratch);
  if (!result.sound()) {
    Finding(who + " left a damaged database:\n" + result.Describe());
  }
}

bool DatabaseIsSound(const Scratch& scratch) {
  return CheckDatabase(scratch).sound();
}

}  // namespace kvx_fuzz
