// The opening lines both programs show, each with its own title.
#include "common/banner.h"

#include <gtest/gtest.h>

#include "testing/capture_env.h"

namespace common {
namespace {

// A fixed clock makes the year the only thing that varies; 1981 shows that the warning stops right
// after 1980.
TEST(Banner, DateThenTheProgramsLinesWithAWarningFor1980) {
  struct Case {
    int year;
    const char* warning;
  };
  const Case cases[] = {
      {1980, "System date is in 1980, run results may be strange!!!\n"},
      {1981, ""},
      {2026, ""},
  };
  for (const Case& c : cases) {
    BannerTime shown;
    const testing_support::InProcessResult r = testing_support::RunInProcess(
        [&](const std::vector<std::string>&) { shown = ShowBanner("TITLE", "COMMENTS"); }, {}, {},
        testing_support::MakeDateTime(c.year, 3, 7));
    // The expected screen reuses the returned date text, so this proves that both agree and that
    // the warning comes first. The next check pins the date's wording.
    EXPECT_EQ(r.out, std::string(c.warning) + shown.date + "\nTITLE\nCOMMENTS\n") << c.year;
    EXPECT_NE(shown.date.find("March 7, " + std::to_string(c.year)), std::string::npos)
        << shown.date;
    EXPECT_EQ(shown.now.year, c.year);
    EXPECT_EQ(shown.now.day, 7);
  }
}

}  // namespace
}  // namespace common
