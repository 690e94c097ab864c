// The analyser's "--" options run on the real programs: listings read back
// as CSV and JSON, the top list's order, the candidate report in those
// forms, the bulletin column by column, and the wrong calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "analyser/tests/fixture.h"
#include "testing/listing_readers.h"
#include "testing/test_support.h"

namespace meldrake_test {
namespace {

using testing_support::FileExists;
using testing_support::ParseCsv;
using testing_support::ParseJsonObject;
using testing_support::ReadFile;
using testing_support::SplitLines;
using testing_support::TempDir;
using testing_support::WriteFile;

// Names as an older count file stored them: a comma, a quote and a blank
// inside, a code page 437 letter (0x81, u with diaeresis), the fill blanks.
const std::string kOdd = "A,B\"C D.ZIP";
// The hex escape ends at the dot, which is no hex digit. The name is filled to 12 characters with
// three blanks, while kOdd has 11 characters and no fill; the expected text rows below depend on
// that difference.
const std::string kNews = "NEWS\x81.TXT   ";
// Name order (A, GAMES, NEWS, ZED) and count order (108, 54, 27, 1) differ, so a test can tell
// which one a listing used. GAMES.ARC has a blank last date, and 54 and 27 are a half and a
// quarter of 108, which gives bar lengths that are easy to work out.
const std::vector<OldEntry> kEntries = {
    {kOdd, "01 Jul 89", "15 Aug 89", "   54"},
    {"GAMES.ARC   ", "01 Jan 89", "         ", "  108"},
    {kNews, "02 Feb 89", "03 Mar 89", "   27"},
    {"ZED.ZIP     ", "04 Apr 89", "04 Apr 89", "    1"},
};

class ExtrasTest : public ::testing::Test {
 protected:
  // Runs before each test on a new folder, so what one test writes is not there for the next.
  void SetUp() override { MakeDatabase(dir_, kEntries); }
  TempDir dir_;
};

// One table of expected values serves both the CSV and the JSON listing, so the two forms are held
// to the same content. The text listing is compared line by line, because its columns are part of
// what is tested.
TEST_F(ExtrasTest, ListsEveryEntryInNameOrderInEachForm) {
  // Taken before the first listing, so that the comparisons at the end cover all three runs.
  const std::string dat = ReadFile(dir_.File("FILENBR.DAT"));
  const std::string idx = ReadFile(dir_.File("FILENBR.IDX"));
  const std::string rpt = ReadFile(dir_.File("FILENBR.RPT"));  // the counter's

  const auto csv = RunMeldrake(dir_, {"--list", "--csv"});
  ASSERT_EQ(csv.exit_code, 0) << csv.out << csv.err;
  EXPECT_EQ(csv.err, "");
  // Standard output ends lines with LF; a CSV reader wants CR LF records.
  std::string records;
  // A plain split at line ends is enough here, because no stored name holds a line break. The
  // quoted comma and quote of kOdd are left for the CSV reader.
  for (const std::string& l : SplitLines(csv.out)) {
    records += l + "\r\n";
  }
  const std::vector<std::vector<std::string>> want = {
      {"name", "count", "first", "last"},
      {kOdd, "54", "1989-07-01", "1989-08-15"},
      {"GAMES.ARC", "108", "1989-01-01", ""},
      {"NEWS\u00fc.TXT", "27", "1989-02-02", "1989-03-03"},
      {"ZED.ZIP", "1", "1989-04-04", "1989-04-04"},
  };
  EXPECT_EQ(ParseCsv(records), want);

  const auto json = RunMeldrake(dir_, {"--json", "--list"});
  ASSERT_EQ(json.exit_code, 0) << json.out << json.err;
  const auto lines = SplitLines(json.out);
  ASSERT_EQ(lines.size(), 4U) << json.out;
  // JSON has no header line, so object i belongs to row i + 1 of the table: lines[0] is compared
  // with want[1], the row of kOdd. The count is compared as text.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto o = ParseJsonObject(lines[i]);
    EXPECT_EQ(o.size(), 4U);
    EXPECT_EQ(o.at("name"), want[i + 1][0]);
    EXPECT_EQ(o.at("count"), want[i + 1][1]);
    EXPECT_EQ(o.at("first"), want[i + 1][2]);
    EXPECT_EQ(o.at("last"), want[i + 1][3]);
  }

  const auto text = RunMeldrake(dir_, {"--list"});
  ASSERT_EQ(text.exit_code, 0);
  // Counts end in column 20: 11 characters of kOdd and 9 more, or 12 of kNews and 8 more. The text
  // form keeps the stored byte 0x81, where CSV and JSON give the letter in UTF-8. A blank last
  // date leaves no trailing blanks on the line.
  EXPECT_EQ(
      SplitLines(text.out),
      (std::vector<std::string>{
          "Name           Count  First       Last", kOdd + "       54  1989-07-01  1989-08-15",
          "GAMES.ARC        108  1989-01-01", kNews + "      27  1989-02-02  1989-03-03",
          "ZED.ZIP            1  1989-04-04  1989-04-04"}));

  // Read-only: no scan list needed, no report made, the database as it was.
  EXPECT_EQ(ReadFile(dir_.File("FILENBR.RPT")), rpt);
  EXPECT_EQ(ReadFile(dir_.File("FILENBR.DAT")), dat);
  EXPECT_EQ(ReadFile(dir_.File("FILENBR.IDX")), idx);
}

// A number above the count of entries is no error: 99 lists all four. The first three names would
// come out differently in name order only from the second place on, so GAMES.ARC in front of kOdd
// is what shows the sort by count.
TEST_F(ExtrasTest, TopListsByCountThenName) {
  MakeDatabase(dir_, {}, "");  // a second run changes nothing
  const struct {
    std::string top;
    std::vector<std::string> names;
  } cases[] = {
      {"--top=1", {"GAMES.ARC"}},
      {"--top=3", {"GAMES.ARC", kOdd, "NEWS\u00fc.TXT"}},
      {"--top=99", {"GAMES.ARC", kOdd, "NEWS\u00fc.TXT", "ZED.ZIP"}},
  };
  for (const auto& c : cases) {
    const auto r = RunMeldrake(dir_, {c.top, "--csv"});
    ASSERT_EQ(r.exit_code, 0) << c.top << r.err;
    std::vector<std::string> names;
    for (const std::string& l : SplitLines(r.out)) {
      // Each line is parsed as a file of its own and must give exactly one record, which holds
      // because no name contains a line break.
      const auto rec = ParseCsv(l + "\r\n");
      ASSERT_EQ(rec.size(), 1U);
      names.push_back(rec[0][0]);
    }
    // Erasing the first element of an empty vector is undefined, so an empty listing has to end
    // the test here.
    ASSERT_FALSE(names.empty());
    names.erase(names.begin());  // the header
    EXPECT_EQ(names, c.names) << c.top;
  }
}

TEST_F(ExtrasTest, EqualCountsComeInNameOrder) {
  TempDir dir;
  // The entries are stored in the order B, C, A. C leads with its 3 downloads, and A before B in
  // the result shows that the tie at 2 is settled by name and not by the stored order.
  MakeDatabase(dir, {{"B.ZIP", "01 Jul 89", "01 Jul 89", "    2"},
                     {"C.ZIP", "01 Jul 89", "01 Jul 89", "    3"},
                     {"A.ZIP", "01 Jul 89", "01 Jul 89", "    2"}});
  const auto r = RunMeldrake(dir, {"--top=3", "--json"});
  ASSERT_EQ(r.exit_code, 0);
  std::vector<std::string> names;
  for (const std::string& l : SplitLines(r.out)) {
    // The reader's values are optional, so the name is dereferenced to get its text.
    names.push_back(*ParseJsonObject(l).at("name"));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"C.ZIP", "A.ZIP", "B.ZIP"}));
}

// Each row joins the entry that was found with the scan-list line as written. GAMES.ZIP is
// therefore reported with the name GAMES.ARC and its count of 108, while the line column still
// says GAMES.ZIP. A file without an entry is reported under its own name with empty values.
TEST_F(ExtrasTest, CandidateReportAsCsvAndJsonCarriesCountsAndDates) {
  const std::vector<std::string> scan = {
      "news\x81.txt    D:\\FILES\\ Area 1",  // looked up in upper case
      "NEVER.ZIP    D:\\FILES\\ Area 2",     // no entry
      "GAMES.ZIP    D:\\FILES\\ Area 3",     // found under its .ARC name
      "ZED.ZIP      D:\\FILES\\ Area 4",     // downloaded after the date: no candidate
  };
  WriteFile(dir_.File("OKDATA.DAT"), CrLfLines(scan));
  // With 31 March as the report date, NEWS (last on 3 March) and GAMES.ARC (first on 1 January, no
  // last date) are candidates, and ZED.ZIP of 4 April is not.
  const auto csv = RunMeldrake(dir_, {"-Q", "-D03/31/1989", "--csv"});
  ASSERT_EQ(csv.exit_code, 0) << csv.out << csv.err;
  // With -Q the screen holds the banner alone; neither the echo of the settings nor the closing
  // count line follows.
  EXPECT_EQ(ScreenLines(csv.out).size(), static_cast<std::size_t>(kBannerLines));
  const std::vector<std::vector<std::string>> want = {
      {"name", "count", "first", "last", "line"},
      {"NEWS\u00fc.TXT", "27", "1989-02-02", "1989-03-03", "news\u00fc.txt    D:\\FILES\\ Area 1"},
      {"NEVER.ZIP", "", "", "", scan[1]},
      {"GAMES.ARC", "108", "1989-01-01", "", scan[2]},
  };
  EXPECT_EQ(ParseCsv(ReadFile(dir_.File("FILENBR.RPT"))), want);

  const auto json = RunMeldrake(dir_, {"-Q", "-D12/31/1989", "--json"});
  ASSERT_EQ(json.exit_code, 0);
  const auto lines = SplitLines(ReadFile(dir_.File("FILENBR.RPT")));
  // Four objects without a header: the later report date makes ZED.ZIP a candidate too. The four
  // CSV records above were a header and three candidates.
  ASSERT_EQ(lines.size(), 4U);
  const auto first = ParseJsonObject(lines[0]);
  EXPECT_EQ(first.at("name"), "NEWS\u00fc.TXT");
  EXPECT_EQ(first.at("count"), "27");
  EXPECT_EQ(first.at("line"), "news\u00fc.txt    D:\\FILES\\ Area 1");
  const auto never = ParseJsonObject(lines[1]);
  // JSON keeps a missing count apart from a missing date: the count is null, the date an empty
  // string. In the CSV form both are empty fields.
  EXPECT_EQ(never.at("count"), std::nullopt);
  EXPECT_EQ(never.at("first"), "");
}

// The bulletin's rows: rank in 1-2, ". ", name in 5-16, count right-aligned
// in 19-24, the bar from column 26.
struct Row {
  std::string rank, name, count;
  // The bar's length in characters, from which the expected text is built.
  std::size_t bar;
};

void ExpectRows(const std::vector<std::string>& lines, const std::vector<Row>& rows) {
  ASSERT_EQ(lines.size(), 3 + rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string& l = lines[3 + i];
    SCOPED_TRACE(l);
    // The exact length shows that nothing follows the bar, and it has to be settled before the
    // column checks, which index up to column 26.
    ASSERT_EQ(l.size(), 25 + rows[i].bar);
    EXPECT_EQ(l.substr(0, 4), rows[i].rank + ". ");
    EXPECT_EQ(l.substr(4, 12), rows[i].name);
    EXPECT_EQ(l.substr(16, 2), "  ");
    EXPECT_EQ(l.substr(18, 6), rows[i].count);
    EXPECT_EQ(l[24], ' ');
    EXPECT_EQ(l.substr(25), std::string(rows[i].bar, '\xdb'));
  }
}

TEST_F(ExtrasTest, BulletinColumnByColumn) {
  // Without --top the bulletin takes in all four entries here, hence "Top 4" in its heading.
  const auto r = RunMeldrake(dir_, {"--bulletin=TOP.BBS"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  const std::string bytes = ReadFile(dir_.File("TOP.BBS"));
  const auto lines = SplitLines(bytes);
  // Looks at the first line end. With no line end at all the left side is npos and the right side
  // wraps to 0, so the check fails then too.
  EXPECT_EQ(bytes.find('\n'), bytes.find("\r\n") + 1);  // CR LF line ends
  ASSERT_LE(lines.size(), 24U);
  // The longest row just fits: 25 columns before the bar and 54 of bar make 79.
  for (const std::string& l : lines) {
    EXPECT_LE(l.size(), 79U) << l;
  }
  // Checks that the line starts with this text and leaves open what follows the dash.
  EXPECT_EQ(lines[0].rfind(" Top 4 downloads - ", 0), 0U) << lines[0];
  EXPECT_EQ(lines[1], std::string(79, '\xcd'));
  EXPECT_EQ(lines[2], "");
  // Bars scaled to 108 in 54 columns: 54, 27, 13.5 rounded up, at least 1.
  ExpectRows(lines, {{" 1", "GAMES.ARC   ", "   108", 54},
                     {" 2", kOdd + " ", "    54", 27},
                     {" 3", kNews, "    27", 14},
                     {" 4", "ZED.ZIP     ", "     1", 1}});

  const auto two = RunMeldrake(dir_, {"--top=2", "--bulletin=TOP2.BBS"});
  ASSERT_EQ(two.exit_code, 0);
  EXPECT_EQ(two.out, "");
  const auto two_lines = SplitLines(ReadFile(dir_.File("TOP2.BBS")));
  // The scale still comes from the highest count, so cutting the list to two rows leaves their
  // bars at 54 and 27.
  ExpectRows(two_lines, {{" 1", "GAMES.ARC   ", "   108", 54}, {" 2", kOdd + " ", "    54", 27}});
}

TEST_F(ExtrasTest, BulletinThatCannotBeCreatedEndsWithItsErrorNumberAndNoListing) {
  // A folder of that name makes creating the file fail even for a user whom file permissions would
  // not stop.
  std::filesystem::create_directory(dir_.File("TOP.BBS"));  // a folder in the bulletin's place
  const auto r = RunMeldrake(dir_, {"--bulletin=TOP.BBS", "--list"});
  EXPECT_EQ(r.exit_code, 5);  // access denied
  EXPECT_EQ(r.err, "Runtime error 5: File access denied (TOP.BBS)\n");
  // The bulletin comes before the listing, and its failure ends the run, so --list prints nothing.
  EXPECT_EQ(r.out, "");
}

// Strips the colour sequences and compares what is left with the plain bulletin, so layout rules
// need checking in the plain form alone.
TEST_F(ExtrasTest, AnsiBulletinIsThePlainOneInColour) {
  ASSERT_EQ(RunMeldrake(dir_, {"--bulletin=TOP.BBS"}).exit_code, 0);
  ASSERT_EQ(RunMeldrake(dir_, {"--bulletin=TOP.ANS", "--ansi"}).exit_code, 0);
  const auto plain = SplitLines(ReadFile(dir_.File("TOP.BBS")));
  const std::string ans = ReadFile(dir_.File("TOP.ANS"));
  // Bold white on blue. Without this check a bulletin with no colour at all would pass the
  // comparison below.
  EXPECT_NE(ans.find("\x1b[1;37;44m"), std::string::npos);
  // Without its colour sequences every line reads as the plain bulletin's.
  std::vector<std::string> bare;
  for (const std::string& l : SplitLines(ans)) {
    std::string visible;
    for (std::size_t i = 0; i < l.size(); ++i) {
      if (l[i] == '\x1b') {
        // At the end of a line, index i + 1 reads the string's closing null character, so a lone
        // escape fails here without reading past the end.
        ASSERT_EQ(l[i + 1], '[');
        // Jumps to the "m" that ends the sequence, and the loop's own step then moves past it. A
        // sequence without an "m" must stop the test, because npos plus one would wrap to 0 and
        // start the line again.
        i = l.find('m', i);
        ASSERT_NE(i, std::string::npos);
      } else {
        visible += l[i];
      }
    }
    EXPECT_LE(visible.size(), 79U);
    bare.push_back(visible);
  }
  ASSERT_EQ(bare.size(), plain.size());
  EXPECT_EQ(bare[0].substr(0, plain[0].size()), plain[0]);  // the heading fills the width
  for (std::size_t i = 1; i < plain.size(); ++i) {
    EXPECT_EQ(bare[i], plain[i]);
  }
}

// Runs in an empty folder, which shows that neither option needs a database or a scan list.
TEST(ExtrasCallTest, HelpAndVersionEndWithCodeZero) {
  TempDir dir;
  const auto help = RunMeldrake(dir, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.err, "");
  const auto lines = ScreenLines(help.out);
  // Gives the line's index, or lines.size() when it is absent. Being less than the size therefore
  // means that the line is there, and in the order check an absent -Q line would fail.
  const auto at = [&](const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) - lines.begin();
  };
  EXPECT_LT(at("   MELDRAKE <option>"), static_cast<long>(lines.size()));
  // The "--" options come after the classic ones.
  EXPECT_LT(at("      -Q             to suppress screen report, messages"),
            at("      --help, --version"));
  EXPECT_LT(at("      --help, --version"), static_cast<long>(lines.size()));
  EXPECT_EQ(help.out.find("Ferrowick   July"), std::string::npos) << "no banner";

  const auto version = RunMeldrake(dir, {"-Q", "--version"});
  EXPECT_EQ(version.exit_code, 0);
  // Compares the whole output, so there is no banner either, and -Q does not silence the version
  // line.
  EXPECT_EQ(version.out, "MELDRAKE 1.0\n");
}

// Covers unknown words, values out of range or missing, values given to options that take none,
// and options that do not go together. The help goes to standard output and the single line of
// explanation to standard error, so the two are checked apart.
TEST(ExtrasCallTest, WrongLongOptionsShowTheHelpAndNameThemselves) {
  const struct {
    std::vector<std::string> args;
    std::string named;
  } cases[] = {
      {{"--top=0"}, "--top=0"},
      {{"--top=x"}, "--top=x"},
      {{"--top"}, "--top"},
      {{"-Q", "--frobnicate"}, "--frobnicate"},
      {{"--list=yes"}, "--list=yes"},
      {{"--list", "--top=3"}, "--top"},
      {{"--csv", "--json"}, "--json"},
      {{"--ansi"}, "--ansi"},
      {{"--bulletin="}, "--bulletin"},
      {{"--bulletin=TOP.BBS", "--top=21"}, "--top=21"},
  };
  for (const auto& c : cases) {
    // A folder for each case, so that a file made by one wrong call cannot be blamed on another.
    TempDir dir;
    const auto r = RunMeldrake(dir, c.args);
    SCOPED_TRACE(c.named);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("   MELDRAKE <option>\n"), std::string::npos) << r.out;
    ASSERT_EQ(SplitLines(r.err).size(), 1U) << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(dir.File("FILENBR.RPT")));
    EXPECT_FALSE(FileExists(dir.File("TOP.BBS")));
  }
}

}  // namespace
}  // namespace meldrake_test
