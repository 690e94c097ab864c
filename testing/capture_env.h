// An environment for in-process test runs: files go to the real file system,
// console output is captured in strings, and the terminal tests answer as the
// test sets them.
#ifndef TESTING_CAPTURE_ENV_H_
#define TESTING_CAPTURE_ENV_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace testing_support {

class CaptureEnv : public platform::Env {
 public:
  CaptureEnv();
  ~CaptureEnv() override;

  // Files and the system clock: forwarded to platform::DefaultEnv().
  int Open(const std::string& name, platform::OpenMode mode,
           std::unique_ptr<platform::File>* file) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Remove(const std::string& name) override;
  bool Exists(const std::string& name) override;
  int SyncDirOf(const std::string& name) override;
  platform::DateTime Now() override;
  platform::Console& console() override;
  int Lock(const std::string& name, bool exclusive, const std::string& owner,
           std::unique_ptr<platform::FileLock>* lock) override;

  // What the program wrote to standard output / standard error.
  std::string out;
  std::string err;
  // What the console reports; both false by default (a batch run).
  bool output_is_terminal = false;
  bool input_is_terminal = false;
  // Key presses ReadKey() returns, first to last, when input_is_terminal;
  // -1 once they are used up.
  std::string keys;
  // Number of Flush() calls, for tests of when output is flushed.
  int flushes = 0;

 private:
  class CaptureConsole;
  std::unique_ptr<CaptureConsole> console_;
};

// Installs env as the process-wide environment for the object's lifetime.
class ScopedEnv {
 public:
  explicit ScopedEnv(platform::Env* env) { platform::SetEnv(env); }
  ~ScopedEnv() { platform::SetEnv(nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
};

// A CaptureEnv that installs itself on construction and uninstalls itself on
// destruction.
class InstalledCaptureEnv : public CaptureEnv {
 public:
  InstalledCaptureEnv() { platform::SetEnv(this); }
  ~InstalledCaptureEnv() override { platform::SetEnv(nullptr); }
  InstalledCaptureEnv(const InstalledCaptureEnv&) = delete;
  InstalledCaptureEnv& operator=(const InstalledCaptureEnv&) = delete;
};

struct InProcessResult {
  int exit_code = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

using ProgramBody = std::function<void(const std::vector<std::string>&)>;

// Runs body (a program's main module, e.g. counter::Main) in this process
// through platform::RunProgram: in folder cwd (empty: the current one), with
// a CaptureEnv installed (redirected output and input), the test clock fixed
// at clock when given (released afterwards), and the screen state reset.
// Restores the current folder, the environment and the clock afterwards.
InProcessResult RunInProcess(const ProgramBody& body, const std::vector<std::string>& args,
                             const std::string& cwd = {},
                             std::optional<platform::DateTime> clock = std::nullopt);

// A DateTime for the test clock; the weekday is computed from the date.
platform::DateTime MakeDateTime(int year, int month, int day, int hour = 12, int minute = 0,
                                int second = 0);

}  // namespace testing_support

#endif  // TESTING_CAPTURE_ENV_H_
