// How both programs end on what the engine cannot handle: the engine's
// error window shown by each program, and an exception such as running out
// of memory turned into one line and exit code 255.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "analyser/meldrake.h"
#include "counter/korvanex.h"
#include "counter/tests/counter_fixture.h"
#include "platform/clock.h"
#include "platform/program_exit.h"
#include "platform/screen.h"
#include "testing/capture_env.h"
#include "testing/test_support.h"

namespace counter_test {
namespace {

using testing_support::ProgramPath;
using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::TempDir;
using testing_support::WriteFile;

TEST(FatalPresentation, BothProgramsShowTheEngineErrorWindow) {
  TempDir dir;
  WriteCounts(dir.path().string(), {{Key("N1.ZIP"), {"19890801", "19890802", 3}}});
  // Half a page more than whole pages: the open check calls the index damaged.
  WriteFile(dir.File("FILENBR.IDX"), ReadFile(dir.File("FILENBR.IDX")) + std::string(800, '\0'));
  WriteFile(dir.File("OKDATA.DAT"), "N1.ZIP      here\r\n");
  WriteFile(dir.File("day.log"), Log({OpusDl("C:\\F\\N1.ZIP")}));
  const auto counter = RunBinary(dir.path().string(), {"day.log"});
  const auto analyser = RunProcess(ProgramPath("meldrake"), {"-SOKDATA.DAT"}, dir.path().string());
  for (const auto* r : {&counter, &analyser}) {
    EXPECT_EQ(r->exit_code, 255) << r->out << r->err;
    EXPECT_NE(r->out.find(" Keyed Access Error \n"), std::string::npos) << r->out;
    EXPECT_NE(r->out.find("1006: Index file is damaged\n"), std::string::npos) << r->out;
    EXPECT_NE(r->out.find("See KEYFILE.ERR for more information"), std::string::npos) << r->out;
  }
}

// Runs out of memory at the first file the program opens.
class OpenThrowsEnv : public testing_support::CaptureEnv {
 public:
  int Open(const std::string& /*name*/, platform::OpenMode /*mode*/,
           std::unique_ptr<platform::File>* /*file*/) override {
    throw std::bad_alloc();
  }
};

TEST(FatalPresentation, RunningOutOfMemoryEndsEitherProgramWithOneLine) {
  struct Case {
    const char* name;
    void (*body)(const std::vector<std::string>&);
    std::vector<std::string> args;
  };
  const Case cases[] = {{"korvanex", korvanex::Main, {"day.log"}},
                        {"meldrake", meldrake::Main, {"-SOKDATA.DAT"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testing_support::ScopedCwd cwd(dir.path());
    WriteFile(dir.File("day.log"), Log({OpusDl("C:\\F\\N1.ZIP")}));
    WriteFile(dir.File("OKDATA.DAT"), "N1.ZIP      here\r\n");
    OpenThrowsEnv env;
    int code = -1;
    {
      testing_support::ScopedEnv scoped(&env);
      platform::ResetScreen();
      platform::SetTestClock(Today());
      code = platform::RunProgram(c.body, c.args);
      platform::SetTestClock(std::nullopt);
      platform::ResetScreen();
    }
    EXPECT_EQ(code, 255) << env.out;
    EXPECT_EQ(env.err, "Not enough memory\n") << env.out;
  }
}

}  // namespace
}  // namespace counter_test
