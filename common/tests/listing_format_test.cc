// The rows written for other tools, read back as a CSV or JSON reader would
// read them, and the "--" words taken out of a command line.
#include "common/listing_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/long_options.h"
#include "platform/cp437.h"
#include "testing/listing_readers.h"

namespace common {
namespace {

// Commas, quotes, edge blanks and line breaks inside a field must survive quoting. "CR\rLF\n"
// would split into extra records if it were written bare, which the count of one record catches.
TEST(ListingFormat, CsvFieldsOfAnyBytesReadBackUnchanged) {
  const std::vector<std::string> names = {
      "GAMES.ZIP", "A,B.ZIP", "SAY\"HI\".TXT", " LEAD.ZIP",   "TRAIL ", "\"",
      ",",         "",        "CR\rLF\n",      "MID DLE.ZIP",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ListingRow row;
    row.name = "X";
    row.count = 7;
    row.first = "19890821";
    row.last = "        ";
    row.line = name;  // the line field is written as it is
    const std::string line = ListingLine(ListingForm::kCsv, row);
    // ListingLine returns the row without a line end, so the test adds the one a file would have.
    const auto records = testing_support::ParseCsv(line + "\r\n");
    ASSERT_EQ(records.size(), 1U) << line;
    const std::vector<std::string>& fields = records[0];
    ASSERT_EQ(fields.size(), 5U) << line;
    EXPECT_EQ(fields[0], "X");
    EXPECT_EQ(fields[1], "7");
    EXPECT_EQ(fields[2], "1989-08-21");
    EXPECT_EQ(fields[3], "");
    EXPECT_EQ(fields[4], name);
  }
}

// Covers quotes, backslashes and control characters as well as the upper half of the code page.
// The last byte is 0xFF, not a space, so trimming of trailing blanks does not shorten the name.
TEST(ListingFormat, JsonStringsOfEveryByteReadBackAsCodePage437Characters) {
  std::string all;
  for (int b = 1; b < 256; ++b) {
    all += static_cast<char>(b);
  }
  ListingRow row;
  row.name = all;
  row.count = 1;
  const auto object = testing_support::ParseJsonObject(ListingLine(ListingForm::kJson, row));
  ASSERT_TRUE(object.count("name"));
  EXPECT_EQ(object.at("name"), platform::Cp437ToUtf8(all));
  // Spot checks of the mapping: letters, a box line, the full block.
  EXPECT_EQ(platform::Cp437ToUtf8("\x81\x9a\xc4\xdb\xe1\xff"),
            "\u00fc\u00dc\u2500\u2588\u00df\u00a0");
}

// A count that was never set becomes null rather than 0. The name loses its padding before it is
// escaped, and "19891301" becomes "1989-13-01" because dates are split by position, with no check
// of the month.
TEST(ListingFormat, JsonLineHoldsTheFourFieldsWithNullForAnAbsentCount) {
  ListingRow row;
  row.name = "A\"B\\C       ";
  row.first = "19000000";
  row.last = "19891301";
  EXPECT_EQ(ListingLine(ListingForm::kJson, row),
            "{\"name\":\"A\\\"B\\\\C\",\"count\":null,\"first\":\"\",\"last\":\"1989-13-01\"}");
}

// "19000000" and blanks both list as no date, while "00000000" is still given its dashes. Text
// that is not eight characters long, such as "1989082", passes through as it is. The form depends
// on the last extension in either case, so "gone.csv.txt" is text.
TEST(ListingFormat, DatesNamesAndForms) {
  const struct {
    const char* stored;
    const char* listed;
  } dates[] = {{"19890821", "1989-08-21"}, {"19000000", ""},          {"        ", ""}, {"", ""},
               {"1989082", "1989082"},     {"00000000", "0000-00-00"}};
  for (const auto& d : dates) {
    EXPECT_EQ(ListedDate(d.stored), d.listed) << d.stored;
  }
  EXPECT_EQ(ListedName("GAMES.ZIP   "), "GAMES.ZIP");
  EXPECT_EQ(ListedName(" A B "), " A B");
  EXPECT_EQ(FormOfFileName("gone.csv"), ListingForm::kCsv);
  EXPECT_EQ(FormOfFileName("GONE.JSON"), ListingForm::kJson);
  EXPECT_EQ(FormOfFileName("gone.csv.txt"), ListingForm::kText);
  EXPECT_EQ(FormOfFileName("csv"), ListingForm::kText);
}

// The count is right-aligned to end in column 20, under the end of its heading. A blank last date
// adds nothing, so the second row ends after its first date without trailing spaces.
TEST(ListingFormat, TextColumnsLineUpWhateverTheDates) {
  ListingRow a{"GAMES.ZIP   ", 12, "19890801", "19890821", std::nullopt};
  ListingRow b{"NEW.ZIP     ", 1, "19890821", "        ", std::nullopt};
  EXPECT_EQ(*ListingHeader(ListingForm::kText, false), "Name           Count  First       Last");
  EXPECT_EQ(ListingLine(ListingForm::kText, a), "GAMES.ZIP         12  1989-08-01  1989-08-21");
  EXPECT_EQ(ListingLine(ListingForm::kText, b), "NEW.ZIP            1  1989-08-21");
}

// The 1 makes splitting start at the second word, which is why the leading "--log" stays classic.
// Only the first "=" separates name from value, so "--bulletin=a=b" gives "a=b". A bare "--" is an
// option with an empty name, and "--list" is marked as having no value.
TEST(LongOptions, SplitKeepsTheClassicWordsInOrder) {
  const SplitWords s =
      SplitLongOptions({"--log", "-Q", "--top=3", "--bulletin=a=b", "-", "--", "--list"}, 1);
  EXPECT_EQ(s.classic, (std::vector<std::string>{"--log", "-Q", "-"}));
  ASSERT_EQ(s.options.size(), 4U);
  EXPECT_EQ(s.options[0].name, "top");
  EXPECT_EQ(s.options[0].value, "3");
  EXPECT_EQ(s.options[1].value, "a=b");
  EXPECT_EQ(s.options[2].name, "");
  EXPECT_FALSE(s.options[3].has_value);
}

// The limit itself is allowed and zero is not. Signs, blanks and trailing letters are refused, and
// "99999999999", too large for a 32-bit int, must be refused rather than wrap into range.
TEST(LongOptions, CountValues) {
  EXPECT_EQ(ReadCountValue("10", 20), 10);
  EXPECT_EQ(ReadCountValue("20", 20), 20);
  for (const char* bad : {"0", "21", "x", "", "-1", "+1", " 1", "1x", "99999999999"}) {
    EXPECT_FALSE(ReadCountValue(bad, 20)) << bad;
  }
}

}  // namespace
}  // namespace common
