// The option rules both programs share: which dates are dates, how a file
// option's name is built, and which folders are refused.
#include "common/option_words.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/test_support.h"

namespace common {
namespace {

// The refused values fail at different steps. "1/2/345678" has ten characters but its slashes are
// at 1 and 3, so it fits neither layout; "+1/01/1989" has the right layout and fails on its
// digits; "04/31/2026" has good digits and fails on the length of the month.
TEST(OptionDate, TakesCalendarDatesInTwoFormsOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"08/21/1989", "19890821"},
      {"2026-08-20", "20260820"},
      {"01/01/0000", "00000101"},
      {"12/31/9999", "99991231"},
      {"02/29/2024", "20240229"},  // leap year
      {"02/29/2000", "20000229"},  // every 400th year is one
      {"2024-02-29", "20240229"},
      {"01/31/2026", "20260131"},
      {"04/30/2026", "20260430"},
      {"20/08/2026", nullptr},  // day and month swapped
      {"13/45/2026", nullptr},
      {"00/10/2026", nullptr},
      {"10/00/2026", nullptr},
      {"04/31/2026", nullptr},
      {"02/29/2025", nullptr},
      {"02/29/1900", nullptr},  // a century that is no leap year
      {"2026-02-30", nullptr},
      {"2026-13-01", nullptr},
      {"ab/cd/efgh", nullptr},
      {"1/2/345678", nullptr},  // two slashes in other places
      {"8/21/1989", nullptr},
      {"08/21/19890", nullptr},
      {"08-21-1989", nullptr},
      {"2026/08/20", nullptr},
      {"2026-0820-", nullptr},
      {"+1/01/1989", nullptr},
      {" 1/01/1989", nullptr},
      {"08/21/198 ", nullptr},
      {"", nullptr},
  };
  for (const auto& [value, want] : cases) {
    // The date starts as "unset" so that a refused value can be seen to leave it alone, even when
    // the refusal comes after the parts were cut out.
    STR8 date(std::string_view("unset"));
    EXPECT_EQ(ReadOptionDate(value, &date), want != nullptr) << value;
    EXPECT_EQ(date.str(), want != nullptr ? want : "unset") << value;
  }
}

// Only the part after the last slash changes. The extension is added even when the name already
// has one, so "counts.v2" becomes "COUNTS.V2.DAT", and an empty final name leaves just ".DAT". The
// 70-character folder shows that a long path is kept whole.
TEST(OptionFileName, KeepsTheFolderAndUpperCasesTheFinalName) {
  const std::string folder70(70, 'f');
  const std::pair<std::string, std::string> cases[] = {
      {"filenbr", "FILENBR.DAT"},
      {"/srv/bbs/data/filenbr", "/srv/bbs/data/FILENBR.DAT"},
      {"Data/Counts", "Data/COUNTS.DAT"},
      {"../old/counts.v2", "../old/COUNTS.V2.DAT"},
      {"/counts", "/COUNTS.DAT"},
      {"data/", "data/.DAT"},
      {"", ".DAT"},
      {"c:\\bbs\\filenbr", "C:\\BBS\\FILENBR.DAT"},  // a backslash is part of the name
      {"/" + folder70 + "/x", "/" + folder70 + "/X.DAT"},
  };
  for (const auto& [value, want] : cases) {
    EXPECT_EQ(OptionFileName(value, ".DAT"), want) << value;
  }
  EXPECT_EQ(OptionFileName("lists/files.bbs", ""), "lists/FILES.BBS");
}

// A missing file is no problem as long as its folder is there, which "NEW.DAT" shows.
// "FILENBR.DAT" has no folder part and passes without a look at the disk. With "/no/such" two
// levels are missing, and the message names the whole folder. The empty file "plain" stands where
// a folder is expected and brings out the other reason.
TEST(FolderProblem, NamesAFolderThatIsMissingOrAFile) {
  testing_support::TempDir dir;
  const std::string d = dir.path().string();
  std::filesystem::create_directory(dir.File("data"));
  testing_support::WriteFile(dir.File("plain"), "");
  testing_support::WriteFile(dir.File("data/FILENBR.DAT"), "");
  const std::pair<std::string, std::string> cases[] = {
      {"FILENBR.DAT", ""},
      {"/FILENBR.DAT", ""},
      {d + "/data/FILENBR.DAT", ""},  // there
      {d + "/data/NEW.DAT", ""},      // its folder is there
      {d + "/nodata/FILENBR.DAT",
       "The folder " + d + "/nodata for the count database does not exist"},
      {d + "/no/such/FILENBR.DAT",
       "The folder " + d + "/no/such for the count database does not exist"},
      {d + "/plain/FILENBR.DAT",
       "The folder " + d + "/plain for the count database is a file, not a folder"},
  };
  for (const auto& [name, want] : cases) {
    EXPECT_EQ(FolderProblem(name, "the count database"), want) << name;
  }
  // The root keeps its slash, since dropping it would give the empty string that means no folder.
  // Backslashes do not separate folders, so the last name has none.
  EXPECT_EQ(FolderOf("/x"), "/");
  EXPECT_EQ(FolderOf("a/b/c"), "a/b");
  EXPECT_EQ(FolderOf("c:\\bbs\\x"), "");
}

}  // namespace
}  // namespace common
