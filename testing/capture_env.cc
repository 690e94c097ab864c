/*
 * Runs a program body inside the test process and collects its exit code and output. CaptureEnv
 * passes file, lock and clock calls to the default environment, while its console appends to the
 * strings out and err and takes keys from a string. RunInProcess swaps in such an environment,
 * runs the body through RunProgram and puts the old state back. Folder, environment and test clock
 * belong to the whole process, so runs must not overlap.
 */
#include "testing/capture_env.h"

#include <filesystem>

#include "platform/clock.h"
#include "platform/program_exit.h"
#include "platform/screen.h"

namespace testing_support {

class CaptureEnv::CaptureConsole final : public platform::Console {
 public:
  explicit CaptureConsole(CaptureEnv* env) : env_(env) {}
  void Write(std::string_view bytes) override { env_->out.append(bytes); }
  void WriteError(std::string_view bytes) override { env_->err.append(bytes); }
  void Flush() override { ++env_->flushes; }
  bool OutputIsTerminal() override { return env_->output_is_terminal; }
  bool InputIsTerminal() override { return env_->input_is_terminal; }
  int ReadKey() override {
    // Keys count only while the input is set to be a terminal; otherwise they stay unread.
    if (!env_->input_is_terminal || env_->keys.empty()) {
      return -1;
    }
    // Going through unsigned char keeps an 8-bit key positive, so byte 0xFF gives 255 and not the
    // -1 that means no key.
    const auto c = static_cast<unsigned char>(env_->keys.front());
    env_->keys.erase(0, 1);
    return c;
  }

 private:
  // Not owned: the environment owns this console and so outlives it.
  CaptureEnv* env_;
};

CaptureEnv::CaptureEnv() : console_(std::make_unique<CaptureConsole>(this)) {}
CaptureEnv::~CaptureEnv() = default;

int CaptureEnv::Open(const std::string& name, platform::OpenMode mode,
                     std::unique_ptr<platform::File>* file) {
  return platform::DefaultEnv()->Open(name, mode, file);
}
int CaptureEnv::Rename(const std::string& from, const std::string& to) {
  return platform::DefaultEnv()->Rename(from, to);
}
int CaptureEnv::Remove(const std::string& name) {
  return platform::DefaultEnv()->Remove(name);
}
bool CaptureEnv::Exists(const std::string& name) {
  return platform::DefaultEnv()->Exists(name);
}
int CaptureEnv::SyncDirOf(const std::string& name) {
  return platform::DefaultEnv()->SyncDirOf(name);
}
platform::DateTime CaptureEnv::Now() {
  return platform::DefaultEnv()->Now();
}
platform::Console& CaptureEnv::console() {
  return *console_;
}
int CaptureEnv::Lock(const std::string& name, bool exclusive, const std::string& owner,
                     std::unique_ptr<platform::FileLock>* lock) {
  return platform::DefaultEnv()->Lock(name, exclusive, owner, lock);
}

InProcessResult RunInProcess(const ProgramBody& body, const std::vector<std::string>& args,
                             const std::string& cwd, std::optional<platform::DateTime> clock) {
  namespace fs = std::filesystem;
  const fs::path old_cwd = fs::current_path();
  if (!cwd.empty()) {
    fs::current_path(cwd);
  }
  CaptureEnv env;
  // Kept so that a run started under another installed environment returns to that one.
  platform::Env* const previous = platform::GetEnv();
  platform::SetEnv(&env);
  if (clock) {
    platform::SetTestClock(clock);
  }
  platform::ResetScreen();
  InProcessResult r;
  try {
    r.exit_code = platform::RunProgram(body, args);
  } catch (...) {
    platform::SetTestClock(std::nullopt);
    platform::SetEnv(previous == platform::DefaultEnv() ? nullptr : previous);
    std::error_code ec;
    fs::current_path(old_cwd, ec);
    throw;
  }
  if (clock) {
    platform::SetTestClock(std::nullopt);
  }
  platform::SetEnv(previous == platform::DefaultEnv() ? nullptr : previous);
  platform::ResetScreen();
  std::error_code ec;
  fs::current_path(old_cwd, ec);
  r.out = std::move(env.out);
  r.err = std::move(env.err);
  return r;
}

platform::DateTime MakeDateTime(int year, int month, int day, int hour, int minute, int second) {
  // Sakamoto's weekday rule for the Gregorian calendar.
  static constexpr int kT[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  int y = year;
  // January and February count with the year before, which puts the leap day at the end of the
  // counted year.
  if (month < 3) {
    y -= 1;
  }
  // For August 12, 1989: 1989 + 497 - 19 + 4 + 1 + 12 = 2484, which leaves 6 when divided by 7, a
  // Saturday with Sunday as 0.
  const int dow = (y + y / 4 - y / 100 + y / 400 + kT[(month - 1) % 12] + day) % 7;
  platform::DateTime d;
  d.year = year;
  d.month = month;
  d.day = day;
  d.dow = dow;
  d.hour = hour;
  d.minute = minute;
  d.second = second;
  return d;
}

}  // namespace testing_support
