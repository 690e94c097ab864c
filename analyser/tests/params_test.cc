// The option words and the -D date rule, in process.
#include "analyser/params.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "testing/capture_env.h"

namespace meldrake {
namespace {

TEST(ReadDeleteDateTest, Shapes) {
  struct Case {
    const char* value;
    bool accepted;
    const char* date;
  };
  const Case cases[] = {
      {"06/15/1989", true, "19890615"},
      {"12/31/2001", true, "20011231"},
      {"1/1/198900", true, "198911"},    // 10 characters, parts unchecked
      {"ab/cd/efgh", true, "efghabcd"},  // no digit test
      {"6/15/1989", false, ""},          // 9 characters
      {"06/15/19890", false, ""},        // 11 characters
      {"06-15-1989", false, ""},         // no "/"
      {"06/1519890", false, ""},         // one "/"
      {"", false, ""},
  };
  for (const Case& c : cases) {
    common::STR8 date(std::string_view("unset"));
    EXPECT_EQ(ReadDeleteDate(c.value, &date), c.accepted) << c.value;
    if (c.accepted) {
      EXPECT_EQ(date.str(), c.date) << c.value;
    }
  }
}

TEST(ReadParamsTest, WordsSetTheSettings) {
  testing_support::InstalledCaptureEnv env;
  const RunSettings s =
      READPARAMS({"-Sfiles.bbs", "/oCounts", "-rstale", "xD06/15/1989", "-q", "-t", "-Smore.lst"});
  EXPECT_EQ(s.SCANLISTNAME.str(), "MORE.LST");  // the later -S wins
  EXPECT_EQ(s.DATASETNAME.str(), "COUNTS.DAT");
  EXPECT_EQ(s.INDEXFILENAME.str(), "COUNTS.IDX");
  EXPECT_EQ(s.REPORTFILENAME.str(), "STALE.RPT");
  EXPECT_EQ(s.DELETEDATE.str(), "19890615");
  EXPECT_TRUE(s.QUIET);
  EXPECT_TRUE(s.TESTMODE);
  EXPECT_EQ(env.out, "");  // quiet: no echo

  const RunSettings d = READPARAMS({"-Q", "-Rlist.txt"});
  EXPECT_EQ(d.SCANLISTNAME.str(), "OKDATA.DAT");
  EXPECT_EQ(d.DATASETNAME.str(), "FILENBR.DAT");
  EXPECT_EQ(d.INDEXFILENAME.str(), "FILENBR.IDX");
  EXPECT_EQ(d.REPORTFILENAME.str(), "LIST.TXT.RPT");  // the extension is always added
  EXPECT_EQ(d.DELETEDATE.str(), "19800101");
  EXPECT_FALSE(d.TESTMODE);
}

TEST(ReadParamsTest, NamesKeepFiftyCharacters) {
  testing_support::InstalledCaptureEnv env;
  // The word is cut to 50 characters, the name it gives to 50 as well.
  const std::string long_base(60, 'a');
  const RunSettings s = READPARAMS({"-Q", "-S" + long_base, "-O" + long_base});
  EXPECT_EQ(s.SCANLISTNAME.str(), std::string(48, 'A'));
  EXPECT_EQ(s.DATASETNAME.str(), std::string(48, 'A') + ".D");
}

}  // namespace
}  // namespace meldrake
