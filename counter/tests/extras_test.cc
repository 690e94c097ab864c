// The counter's "--" options run on the real program: a dry run leaves both
// database files as they were and reports as the ordinary run does, the
// pruned list reads back in each form, a silent run says nothing unless it
// fails, and the help, version and wrong calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "counter/tests/counter_fixture.h"
#include "keyfile/journal.h"
#include "testing/listing_readers.h"

namespace counter_test {
namespace {

using testing_support::FileExists;
using testing_support::ParseCsv;
using testing_support::ParseJsonObject;
using testing_support::ReadFile;
using testing_support::SplitLines;
using testing_support::TempDir;
using testing_support::WriteFile;

// Blank last dates in the database are expected to come out as empty values in the pruned lists.
const std::string kBlank8(8, ' ');

// Names with a comma and quote, a leading and an inner blank, and a code
// page 437 letter (0x82, e acute); -D1 prunes all but KEEP.ZIP.
const Counts kCounts = {
    {" SPACE X.ZIP", {"19890801", kBlank8, 1}},
    {"A,B\"C.ZIP   ", {"19890701", "19890702", 0}},
    {"KEEP.ZIP    ", {"19890801", "19890815", 5}},
    {"OLD\x82.ZIP    ", {"19890101", "19000000", 1}},
};

// One download for KEEP.ZIP and two for NEW.ZIP: after counting they stand at 6 and 2, both above
// the limit of 1 that -D1 sets.
std::string DayLog() {
  return Log({Calling("Mei Okafor"), OpusDl("C:\\FILES\\KEEP.ZIP"), OpusDl("C:\\FILES\\NEW.ZIP"),
              OpusDl("C:\\FILES\\NEW.ZIP")});
}

// WriteCounts must come before any run, as the tests rely on the database already existing; the
// dry run in particular refuses to create one.
void Prepare(const TempDir& dir) {
  WriteCounts(dir.path().string(), kCounts);
  WriteFile(dir.File("DAY.LOG"), DayLog());
}

// Two folders with equal contents get the same command, one with --dry-run added, so any
// difference in their reports comes from that option.
TEST(DryRun, LeavesBothFilesAsTheyWereAndReportsAsTheOrdinaryRun) {
  TempDir dry;
  TempDir real;
  Prepare(dry);
  Prepare(real);
  // Both files are read before the run, because the comparison is by bytes and not only by
  // entries.
  const std::string dat = ReadFile(dry.File("FILENBR.DAT"));
  const std::string idx = ReadFile(dry.File("FILENBR.IDX"));

  const auto d = RunBinary(dry.path().string(), {"DAY.LOG", "-D1", "--dry-run", "--pruned=GONE"});
  const auto r = RunBinary(real.path().string(), {"DAY.LOG", "-D1", "--pruned=GONE"});
  ASSERT_EQ(d.exit_code, 0) << d.out << d.err;
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(d.err, "");

  EXPECT_EQ(ReadFile(dry.File("FILENBR.DAT")), dat);
  EXPECT_EQ(ReadFile(dry.File("FILENBR.IDX")), idx);
  // A journal left behind would mean that the rollback had not been completed.
  EXPECT_FALSE(FileExists(dry.File(keyfile::JournalName("FILENBR.DAT"))));
  EXPECT_EQ(ReadCounts(dry.path().string()), kCounts);
  EXPECT_NE(ReadFile(real.File("FILENBR.DAT")), dat);  // the ordinary run did change it

  EXPECT_EQ(ReadFile(dry.File("FILENBR.RPT")), ReadFile(real.File("FILENBR.RPT")));
  EXPECT_EQ(ReadFile(dry.File("GONE")), ReadFile(real.File("GONE")));
  EXPECT_EQ(SplitLines(ReadFile(dry.File("GONE"))).size(), 4U);  // header and three entries
  const auto dry_lines = Lines(d.out);
  // This check must stop the test on empty output, since back() and end() - 1 below need at least
  // one line.
  ASSERT_FALSE(dry_lines.empty());
  EXPECT_EQ(dry_lines.back(),
            "Dry run: the changes of this run were rolled back; the count database is as it was");
  // Apart from the closing notice, the dry run's screen output must equal the ordinary run's line
  // for line.
  EXPECT_EQ(std::vector<std::string>(dry_lines.begin(), dry_lines.end() - 1), Lines(r.out));
}

// Prepare is not called here, so the folder holds only the log and no database or report may
// appear after the refusal.
TEST(DryRun, RefusesADatabaseItWouldHaveToMake) {
  TempDir dir;
  WriteFile(dir.File("DAY.LOG"), DayLog());
  const auto r = RunBinary(dir.path().string(), {"DAY.LOG", "--dry-run"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("A dry run needs the count database FILENBR.DAT"), std::string::npos)
      << r.out;
  EXPECT_FALSE(FileExists(dir.File("FILENBR.DAT")));
  EXPECT_FALSE(FileExists(dir.File("FILENBR.IDX")));
  EXPECT_FALSE(FileExists(dir.File("FILENBR.RPT")));
}

TEST(PrunedList, ReadsBackInEachForm) {
  // Row 0 is the header, and the rows follow key order, in which the leading blank sorts first.
  // Trailing blanks are dropped from the names, and both a blank last date and 19000000 read as
  // empty. The code page letter is expected as Unicode in the CSV and JSON forms.
  const std::vector<std::vector<std::string>> want = {
      {"name", "count", "first", "last"},
      {" SPACE X.ZIP", "1", "1989-08-01", ""},
      {"A,B\"C.ZIP", "0", "1989-07-01", "1989-07-02"},
      {"OLD\u00e9.ZIP", "1", "1989-01-01", ""},
  };
  {
    TempDir dir;
    Prepare(dir);
    // The extension of the list's name selects its form, and Gone.JSON below shows that capitals
    // are accepted too.
    ASSERT_EQ(
        RunBinary(dir.path().string(), {"DAY.LOG", "-Q", "-D1", "--pruned=gone.csv"}).exit_code, 0);
    EXPECT_EQ(ParseCsv(ReadFile(dir.File("gone.csv"))), want);
    EXPECT_EQ(ReadCounts(dir.path().string()).size(), 2U);  // KEEP.ZIP and NEW.ZIP
  }
  {
    TempDir dir;
    Prepare(dir);
    ASSERT_EQ(RunBinary(dir.path().string(), {"DAY.LOG", "--pruned=Gone.JSON", "-D1"}).exit_code,
              0);
    const auto lines = SplitLines(ReadFile(dir.File("Gone.JSON")));
    // The JSON form has one object per line and no header, so three lines stand for three entries
    // and line i matches want[i + 1].
    ASSERT_EQ(lines.size(), 3U);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto o = ParseJsonObject(lines[i]);
      EXPECT_EQ(o.at("name"), want[i + 1][0]);
      EXPECT_EQ(o.at("count"), want[i + 1][1]);
      EXPECT_EQ(o.at("first"), want[i + 1][2]);
      EXPECT_EQ(o.at("last"), want[i + 1][3]);
    }
  }
  {
    TempDir dir;
    Prepare(dir);
    ASSERT_EQ(
        RunBinary(dir.path().string(), {"DAY.LOG", "-Q", "-D1", "--pruned=gone.txt"}).exit_code, 0);
    // The text form keeps the letter as its original byte 0x82 and ends a row after the first date
    // when there is no last date.
    EXPECT_EQ(ReadFile(dir.File("gone.txt")),
              "Name           Count  First       Last\r\n"
              " SPACE X.ZIP       1  1989-08-01\r\n"
              "A,B\"C.ZIP          0  1989-07-01  1989-07-02\r\n"
              "OLD\x82.ZIP           1  1989-01-01\r\n");
  }
  {
    // Nothing pruned: the header alone.
    TempDir dir;
    Prepare(dir);
    // No count is as low as -5, so the limit prunes nothing, not even the entry with a count of 0.
    ASSERT_EQ(
        RunBinary(dir.path().string(), {"DAY.LOG", "-Q", "--pruned=none.csv", "-D-5"}).exit_code,
        0);
    EXPECT_EQ(ReadFile(dir.File("none.csv")), "name,count,first,last\r\n");
  }
}

TEST(Silent, NothingOnSuccessAndOneStandardErrorLinePerFailure) {
  // Each case lists its complete standard error output, so an empty list demands that nothing was
  // written there.
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> err;
    const char* folder = nullptr;  // made in the way of the report
  } cases[] = {
      {{"DAY.LOG", "--silent"}, 0, {}},
      {{"DAY.LOG", "-D1", "--silent", "-L08/01/1989"}, 0, {}},
      {{"MISSING.LOG", "--silent"}, 1, {"Log file not found"}},
      {{"DAY.LOG", "--silent", "-X"},
       1,
       {"The command line was not understood; korvanex --help lists the options"}},
      {{"DAY.LOG", "-L8/1/1989", "--silent"},
       1,
       {R"(Not a date: "-L8/1/1989" (write it mm/dd/yyyy or yyyy-mm-dd))"}},
      {{"DAY.LOG", "--silent", "--frob"}, 1, {"Unknown option: --frob"}},
      {{"DAY.LOG", "--silent", "-RNOFOLDER/X"},
       1,
       {"The folder NOFOLDER for the report does not exist"}},
      {{"DAY.LOG", "--silent", "-RBUSY"},
       5,
       {"Runtime error 5: File access denied (BUSY.RPT)"},
       "BUSY.RPT"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Prepare(dir);
    if (c.folder != nullptr) {
      // A folder named BUSY.RPT stands where the report should be written. The option -RBUSY gains
      // the extension .RPT, so opening that file fails with runtime error 5.
      std::filesystem::create_directory(dir.path() / c.folder);
    }
    SCOPED_TRACE(c.args.back());
    const auto r = RunBinary(dir.path().string(), c.args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(SplitLines(r.err), c.err);
  }
  // A silent run does all the ordinary one does.
  TempDir quiet;
  TempDir silent;
  Prepare(quiet);
  Prepare(silent);
  // The -Q run serves as the reference: the reports must match by bytes and the databases by
  // entries.
  ASSERT_EQ(RunBinary(quiet.path().string(), {"DAY.LOG", "-Q", "-D1"}).exit_code, 0);
  ASSERT_EQ(RunBinary(silent.path().string(), {"DAY.LOG", "--silent", "-D1"}).exit_code, 0);
  EXPECT_EQ(ReadFile(silent.File("FILENBR.RPT")), ReadFile(quiet.File("FILENBR.RPT")));
  EXPECT_EQ(ReadCounts(silent.path().string()), ReadCounts(quiet.path().string()));
}

TEST(LongOptionCalls, HelpVersionAndWrongOnes) {
  TempDir dir;
  WriteFile(dir.File("DAY.LOG"), DayLog());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"DAY.LOG", "-Q", "--help"}}) {
    const auto r = RunBinary(dir.path().string(), args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    const auto lines = Lines(r.out);
    // Gives the index of a line equal to the text, or lines.size() if there is none; the callers
    // therefore compare the result with the size before using it.
    const auto at = [&](const std::string& text) {
      return std::find(lines.begin(), lines.end(), text) - lines.begin();
    };
    const long classic = at("      -Lxx/xx/xxxx  to delete files not downloaded since mm/dd/yyyy");
    ASSERT_LT(classic, static_cast<long>(lines.size())) << r.out;
    // A result of 0 from rfind with position 0 means that the line starts with this text, so
    // --silent must directly follow the older options.
    EXPECT_EQ(lines[classic + 1].rfind("      --silent ", 0), 0U);
    EXPECT_LT(at("      --help, --version"), static_cast<long>(lines.size()));
    EXPECT_EQ(r.out.find("Ferrowick   August"), std::string::npos) << "no banner";
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"DAY.LOG", "--version"}}) {
    const auto r = RunBinary(dir.path().string(), args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "KORVANEX 3.12\n");
  }
  // Any other first word is the log file, as always.
  const auto first = RunBinary(dir.path().string(), {"--silent", "DAY.LOG"});
  // Since --silent is taken as the log name here, the run is not silent and its message appears on
  // standard output.
  EXPECT_EQ(first.exit_code, 1);
  EXPECT_NE(first.out.find("Log file not found"), std::string::npos);

  // These are an unknown option, --pruned without a file name in both spellings, and two options
  // given a value they do not take.
  const struct {
    std::string word;
    std::string named;
  } wrong[] = {{"--frob", "--frob"},
               {"--pruned", "--pruned"},
               {"--pruned=", "--pruned="},
               {"--dry-run=yes", "--dry-run=yes"},
               {"--silent=1", "--silent=1"}};
  for (const auto& w : wrong) {
    SCOPED_TRACE(w.word);
    const auto r = RunBinary(dir.path().string(), {"DAY.LOG", w.word});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("   KORVANEX <filename><option>"), std::string::npos);
    // The usage text goes to standard output, while standard error gets a single line naming the
    // wrong word.
    ASSERT_EQ(SplitLines(r.err).size(), 1U) << r.err;
    EXPECT_NE(r.err.find(w.named), std::string::npos) << r.err;
    // The folder never had a database, so its absence shows that the call was refused before one
    // could be created.
    EXPECT_FALSE(FileExists(dir.File("FILENBR.DAT")));
  }
}

}  // namespace
}  // namespace counter_test
