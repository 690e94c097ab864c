#include "platform/pstring.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

int Sign(int v) {
  return v < 0 ? -1 : v > 0 ? 1 : 0;
}

TEST(PStringTest, OrderRule) {
  struct Case {
    std::string a, b;
    int want;
  };
  const Case cases[] = {
      {"ABC", "ABCD", -1},  // a prefix orders before the longer string
      {"", "A", -1},        // the empty string before everything
      {"ABC", "ABC", 0},
      {"B", "ABCD", 1},      // first difference decides, not the length
      {"\x7F", "\x80", -1},  // unsigned bytes
      {"\xFF", "A", 1},
      {"        ", "00000000", -1},  // eight blanks below "00000000"
      {" ", "0", -1},                // blanks before digits
      {"GAMES.ZIP   ", "GAMES.ZIPX  ", -1},
      {"19891231", "19000000", 1},
      {std::string("A\0B", 3), "A", 1},  // NUL is an ordinary byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sign(ComparePString(c.a, c.b)), c.want) << '"' << c.a << "\" vs \"" << c.b << '"';
    EXPECT_EQ(Sign(ComparePString(c.b, c.a)), -c.want);
  }
}

TEST(PStringTest, AssignTruncates) {
  PString<8> s("123456789");
  EXPECT_EQ(s.size(), 8u);
  EXPECT_EQ(s.view(), "12345678");
  s = "";
  EXPECT_TRUE(s.empty());
  PString<3> t;
  t = s;
  EXPECT_TRUE(t.empty());
  PString<12> k("GAMES.ZIP");
  t = k;
  EXPECT_EQ(t.view(), "GAM");
}

TEST(PStringTest, CompareAcrossCapacities) {
  EXPECT_LT(Compare(PString<3>("AB"), PString<12>("ABC")), 0);
  EXPECT_TRUE(PString<3>("AB") == PString<12>("AB"));
}

}  // namespace
}  // namespace platform
