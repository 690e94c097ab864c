// The option words, in process.
#include "analyser/params.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "testing/capture_env.h"

namespace meldrake {
namespace {

// Calls READPARAMS directly with lists of option words and compares each field of the RunSettings
// it returns. The result is a variant, so std::get also checks that the words were accepted:
// another alternative would throw and fail the test. An InstalledCaptureEnv stands before the
// calls and collects in env.out whatever they print.
TEST(ReadParamsTest, WordsSetTheSettings) {
  testing_support::InstalledCaptureEnv env;
  const RunSettings s = std::get<RunSettings>(
      READPARAMS({"-Sfiles.bbs", "/oCounts", "-rstale", "/D06/15/1989", "-q", "-t", "-Smore.lst"}));
  EXPECT_EQ(s.SCANLISTNAME.str(), "MORE.LST");  // the later -S wins
  EXPECT_EQ(s.DATASETNAME.str(), "COUNTS.DAT");
  EXPECT_EQ(s.INDEXFILENAME.str(), "COUNTS.IDX");
  EXPECT_EQ(s.REPORTFILENAME.str(), "STALE.RPT");
  EXPECT_EQ(s.DELETEDATE.str(), "19890615");
  EXPECT_TRUE(s.QUIET);
  EXPECT_TRUE(s.TESTMODE);
  EXPECT_EQ(env.out, "");  // quiet: no echo

  // No -S, -O or -D is given here, so these values are defaults, and they show that nothing
  // carries over from the first call.
  const RunSettings d = std::get<RunSettings>(READPARAMS({"-Q", "-Rlist.txt"}));
  EXPECT_EQ(d.SCANLISTNAME.str(), "OKDATA.DAT");
  EXPECT_EQ(d.DATASETNAME.str(), "FILENBR.DAT");
  EXPECT_EQ(d.INDEXFILENAME.str(), "FILENBR.IDX");
  EXPECT_EQ(d.REPORTFILENAME.str(), "LIST.TXT.RPT");  // the extension is always added
  EXPECT_EQ(d.DELETEDATE.str(), "19800101");
  EXPECT_FALSE(d.TESTMODE);
}

TEST(ReadParamsTest, FileNamesAreTakenWholeOtherWordsAtFiftyCharacters) {
  testing_support::InstalledCaptureEnv env;
  // Sixty characters lie beyond the fifty in the test's name, so a cut would show in the
  // comparisons below.
  const std::string long_base(60, 'a');
  const RunSettings s = std::get<RunSettings>(
      READPARAMS({"-Q", "-S" + long_base, "-O" + long_base, "-R" + long_base}));
  EXPECT_EQ(s.SCANLISTNAME.str(), std::string(60, 'A'));
  EXPECT_EQ(s.DATASETNAME.str(), std::string(60, 'A') + ".DAT");
  EXPECT_EQ(s.INDEXFILENAME.str(), std::string(60, 'A') + ".IDX");
  EXPECT_EQ(s.REPORTFILENAME.str(), std::string(60, 'A') + ".RPT");
}

}  // namespace
}  // namespace meldrake
