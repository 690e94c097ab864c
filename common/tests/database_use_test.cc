// The recovery both programs run at start-up: the refusal it hands back, or
// nothing when the run may go on (the undone run: the programs' own tests).
#include "common/database_use.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/capture_env.h"
#include "testing/test_support.h"

namespace common {
namespace {

TEST(RecoverDatabase, SaysWhatItUndidOrHandsBackTheRefusal) {
  struct Case {
    const char* name;
    void (*arrange)();
    const char* screen;
    const char* refusal_start;  // "" when the run may go on
  };
  const Case cases[] = {
      {"NoJournal", [] {}, "", ""},
      {"TornJournal", [] { testing_support::WriteFile("C.JNL", "not a journal"); }, "", ""},
      {"FolderInItsPlace", [] { std::filesystem::create_directory("C.JNL"); }, "",
       "The journal name C.JNL is taken by a folder"},
  };
  for (const Case& c : cases) {
    testing_support::TempDir dir;
    testing_support::ScopedCwd cwd(dir.path());
    c.arrange();
    std::string why;
    const testing_support::InProcessResult r = testing_support::RunInProcess(
        [&](const std::vector<std::string>&) { why = RecoverDatabase("C.DAT", "C.IDX"); }, {});
    EXPECT_EQ(r.out, c.screen) << c.name;
    EXPECT_EQ(why.rfind(c.refusal_start, 0), 0U) << c.name << ": " << why;
    EXPECT_EQ(why.empty(), std::string(c.refusal_start).empty()) << c.name;
  }
}

}  // namespace
}  // namespace common
