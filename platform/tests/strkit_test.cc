/*
 * Checks text padding, cutting, upper-casing, number formatting and the spelled-out date against
 * literal results, mostly at the edges where a length or range changes. The date tests work
 * through one process-wide clock: SetTestClock fixes the time that Now and DATE give, and nullopt
 * hands them back to the system clock. A test that fixes the clock therefore releases it before it
 * ends.
 */
#include "platform/strkit.h"

#include <gtest/gtest.h>

#include <utility>

#include "platform/clock.h"
#include "testing/capture_env.h"

namespace platform {
namespace {

TEST(StrkitTest, PadLeftEdges) {
  EXPECT_EQ(PADLEFT("GAMES.ZIP", 12, ' '), "GAMES.ZIP   ");
  // The width is exact: 16 characters are cut to the first 12, while the 9 above gain three fill
  // characters after the text.
  EXPECT_EQ(PADLEFT("ABCDEFGHIJKLMNOP", 12, ' '), "ABCDEFGHIJKL");
  EXPECT_EQ(PADLEFT("ABCDEFGHIJKL", 12, ' '), "ABCDEFGHIJKL");
  EXPECT_EQ(PADLEFT("", 3, '*'), "***");
  EXPECT_EQ(PADLEFT("abc", 0, ' '), "");
  EXPECT_EQ(PADLEFT("", 0, ' '), "");
  // The explicit length keeps the NUL in the view; a view made from the bare literal would end
  // before it.
  EXPECT_EQ(PADLEFT(std::string_view("a\0", 2), 4, '.'), std::string("a\0..", 4));
}

TEST(StrkitTest, FirstEdges) {
  EXPECT_EQ(FIRST(3, "ABCDEF"), "ABC");
  EXPECT_EQ(FIRST(6, "ABCDEF"), "ABCDEF");
  EXPECT_EQ(FIRST(10, "ABCDEF"), "ABCDEF");
  EXPECT_EQ(FIRST(0, "ABCDEF"), "");
  EXPECT_EQ(FIRST(5, ""), "");
}

TEST(StrkitTest, UpperEdges) {
  EXPECT_EQ(UPPER("games.zip"), "GAMES.ZIP");
  // The characters @ [ ` { are the direct neighbours of A, Z, a and z, so a range bound off by one
  // would show here.
  EXPECT_EQ(UPPER("az AZ @[`{"), "AZ AZ @[`{");
  EXPECT_EQ(UPPER(""), "");
  // Only a to z: 8-bit letters (code page 437 or Latin-1) stay as they are.
  EXPECT_EQ(UPPER("\x84\xE4\xFF\x81"), "\x84\xE4\xFF\x81");
  EXPECT_EQ(UPPER(std::string("a\0b", 3)), std::string("A\0B", 3));
}

TEST(StrkitTest, RightAligned) {
  EXPECT_EQ(RightAligned(42, 5), "   42");
  // The minus sign counts towards the width: three characters, so two blanks.
  EXPECT_EQ(RightAligned(-42, 5), "  -42");
  EXPECT_EQ(RightAligned(123456, 3), "123456");
  EXPECT_EQ(RightAligned(0, 1), "0");
  EXPECT_EQ(RightAligned(7, 0), "7");
  EXPECT_EQ(RightAligned(7, -3), "7");
}

TEST(StrkitTest, WithThousands) {
  const std::pair<unsigned long long, const char*> cases[] = {
      {0, "0"},          {999, "999"},        {1000, "1,000"},        {4999, "4,999"},
      {10212, "10,212"}, {100000, "100,000"}, {1234567, "1,234,567"},
  };
  for (const auto& [value, shown] : cases) {
    EXPECT_EQ(WithThousands(value), shown);
  }
}

TEST(StrkitTest, DateFromTheTestClock) {
  SetTestClock(testing_support::MakeDateTime(1989, 8, 12));
  EXPECT_EQ(DATE(), "Saturday August 12, 1989");
  SetTestClock(testing_support::MakeDateTime(2024, 1, 1));
  EXPECT_EQ(DATE(), "Monday January 1, 2024");
  SetTestClock(testing_support::MakeDateTime(2000, 2, 29));
  EXPECT_EQ(DATE(), "Tuesday February 29, 2000");
  SetTestClock(testing_support::MakeDateTime(1991, 12, 31));
  EXPECT_EQ(DATE(), "Tuesday December 31, 1991");
  SetTestClock(std::nullopt);
}

TEST(StrkitTest, DateFromTheSystemClock) {
  SetTestClock(std::nullopt);
  const std::string d = DATE();
  const DateTime now = Now();
  // The blank before the day and the comma after it keep day 2 from matching inside 12 or 2024.
  EXPECT_NE(d.find(", " + std::to_string(now.year)), std::string::npos) << d;
  EXPECT_NE(d.find(" " + std::to_string(now.day) + ","), std::string::npos) << d;
}

TEST(ClockTest, TestClockOverridesAndReleases) {
  const DateTime t = testing_support::MakeDateTime(1990, 1, 2, 3, 4, 5);
  SetTestClock(t);
  const DateTime n = Now();
  EXPECT_EQ(n.year, 1990);
  EXPECT_EQ(n.month, 1);
  EXPECT_EQ(n.day, 2);
  // Weekdays count from Sunday as 0, so Tuesday is 2.
  EXPECT_EQ(n.dow, 2);  // a Tuesday
  EXPECT_EQ(n.hour, 3);
  EXPECT_EQ(n.minute, 4);
  EXPECT_EQ(n.second, 5);
  SetTestClock(std::nullopt);
  EXPECT_GE(Now().year, 2020);
}

}  // namespace
}  // namespace platform
