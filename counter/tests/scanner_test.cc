// The log scan: markers and name texts, the bare-name key, callers and the
// sysop flag, the exclude text, the date rule, test mode and progress.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "counter/run_state.h"
#include "counter/scanner.h"
#include "counter/tests/counter_fixture.h"
#include "platform/strkit.h"

namespace counter_test {
namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

const std::string kBlank8(8, ' ');

// The key a line counts under, or "-" when it is no download line.
std::string KeyOfLine(const std::string& line) {
  std::string text;
  if (!korvanex::NameText(line, &text)) {
    return "-";
  }
  return korvanex::KeyOfName(text).str();
}

TEST(Scanner, MarkersNameTextsAndKeys) {
  const std::pair<std::string, std::string> cases[] = {
      {OpusDl("C:\\FILES\\games.zip"), "GAMES.ZIP   "},
      {MaxDl("D:\\FILES\\UTIL\\ZIPPER21.ZIP"), "ZIPPER21.ZIP"},
      {BinkSent("C:\\FILES\\x.arc"), "X.ARC       "},
      {LogLine('+', "21 Aug", "BINK", "Sent-H  NODIR.ZIP"), "NODIR.ZIP   "},
      {LogLine('+', "21 Aug", "BINK", "Sent-X: C:\\F\\A.ZIP"), "A.ZIP       "},
      {LogLine('+', "21 Aug", "BINK", "Sent-Z"), "            "},
      // Without a blank the text behind the marker stays whole.
      {LogLine('+', "21 Aug", "BINK", "Sent-Z/32"), "32          "},
      {OpusDisplay("C:\\TEXT\\NEWS.TXT"), "NEWS.TXT    "},
      {OpusDl("games.zip"), "GAMES.ZIP   "},
      {OpusDisplay("BULLETIN"), "BULLETIN    "},
      // Maximus lines are read from column 13, so a bare name keeps the end
      // of the time stamp.
      {MaxDl("ZIPPER.ZIP"), "52 MAX  DL-Z"},
      {OpusDl("C:\\FILES\\verylongname.lzh"), "VERYLONGNAME"},
      {OpusDl("C:\\FILES\\"), "            "},
      {LogLine('+', "21 Aug", "OPUS", "DL-Z"), "            "},
      {OpusDl("C:fred.zip"), "FRED.ZIP    "},
      // Unix paths: "/" separates too.
      {MaxDl("/home/bbs/files/Games.zip"), "GAMES.ZIP   "},
      {OpusDl("/srv/files/util/a-b.tar"), "A-B.TAR     "},
      {BinkSent("D:/FILES/MIXED\\b.zip"), "B.ZIP       "},
      // Several markers: Opus DL before Bink before the display rule.
      {LogLine('+', "21 Aug", "OPUS", "DL-Z A.ZIP MAX  DL-Z B.ZIP"), "A.ZIP MAX  D"},
      {LogLine('+', "21 Aug", "BINK", "Sent-Z/32 F1.ZIP OPUS Display F2"), "F1.ZIP OPUS "},
      {LogLine('=', "21 Aug", "MAX", "DL-Z README OPUS Display NEWS"), "NEWS        "},
      // Not downloads.
      {LogLine('=', "21 Aug", "MAX", "UL-Z D:\\UPLOADS\\NEW.ZIP"), "-"},
      {LogLine('+', "21 Aug", "OPUS", "dl-Z C:\\X.ZIP"), "-"},
      {LogLine('+', "21 Aug", "BINK", "Received-Z/32 C:\\IN\\X.ZIP"), "-"},
      {"", "-"},
  };
  for (const auto& [line, key] : cases) {
    EXPECT_EQ(KeyOfLine(line), key) << line;
  }
}

TEST(Scanner, KeyIsTheLastComponentWhereverItsSeparatorStands) {
  // Separators at every distance from the end, across the 16-byte steps
  // the search takes, and names with none in their last 16 bytes.
  for (std::size_t dirs = 0; dirs <= 40; dirs += 3) {
    for (std::size_t n = 0; n <= 20; ++n) {
      for (const char sep : {':', '\\', '/'}) {
        const std::string name = std::string(n, 'a') + (n > 0 ? "z" : "");
        const std::string path = std::string(dirs, 'D') + (dirs > 0 ? std::string(1, sep) : "");
        std::string want = name.substr(0, 12);
        for (char& c : want) {
          c = static_cast<char>(c - 'a' + 'A');
        }
        want.resize(12, ' ');
        EXPECT_EQ(korvanex::KeyOfName(path + name).str(), want) << path + name;
      }
    }
  }
}

TEST(Scanner, ConvertDateTable) {
  korvanex::RunDate today;
  today.CURRENTYEAR = 1990;
  today.CURRENTMONTH = 1;
  const std::pair<const char*, const char*> cases[] = {
      {"31 Dec", "19891231"},
      {"02 Jan", "19900102"},
      {"21    ", "19900021"},
      {"21 Xyz", "19891321"},
      {"21 jan", "19891321"},
      {"21 Aug 89", "19890821"},
      {"05 Mar 03", "20030305"},
      {"05 Mar 79", "20790305"},
      {"05 Mar 80", "19800305"},
      {"21 Aug xx", "20000821"},
      {" 5 Feb", "198902 5"},
      {"21 A", "19891321"},
      {"", "198913"},
  };
  for (const auto& [date, want] : cases) {
    EXPECT_EQ(korvanex::CONVERTDATE(date, today).str(), want) << '"' << date << '"';
  }
  today.CURRENTYEAR = 1989;
  today.CURRENTMONTH = 8;
  EXPECT_EQ(korvanex::CONVERTDATE("21 Aug", today).str(), "19890821");
  EXPECT_EQ(korvanex::CONVERTDATE("01 Sep", today).str(), "19880901");
}

TEST(Scanner, LogDatesTakeTheirYearFromTheTestClock) {
  TempDir dir;
  WriteFile(dir.File("day.log"),
            Log({OpusDl("C:\\F\\DEC.ZIP", "31 Dec"), OpusDl("C:\\F\\JAN.ZIP", "02 Jan"),
                 OpusDl("C:\\F\\BLANK.ZIP", "21    "), OpusDl("C:\\F\\ODD.ZIP", "21 Foo")}));
  const auto r = RunCounter(dir.path().string(), {"day.log", "-Q"}, Today(1990, 1, 2));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const Counts want = {
      {Key("BLANK.ZIP"), {"19900021", kBlank8, 1}},
      {Key("DEC.ZIP"), {"19891231", kBlank8, 1}},
      {Key("JAN.ZIP"), {"19900102", kBlank8, 1}},
      {Key("ODD.ZIP"), {"19891321", kBlank8, 1}},
  };
  EXPECT_EQ(ReadCounts(dir.path().string()), want);
}

// Names of the files counted by a run of the given log and options.
std::vector<std::string> Counted(const std::vector<std::string>& lines,
                                 std::vector<std::string> options = {"-Q"}) {
  TempDir dir;
  WriteFile(dir.File("day.log"), Log(lines));
  options.insert(options.begin(), "day.log");
  const auto r = RunCounter(dir.path().string(), options);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  std::vector<std::string> names;
  for (const auto& [key, e] : ReadCounts(dir.path().string())) {
    names.push_back(key.substr(0, key.find(' ')) + "=" + std::to_string(e.count));
  }
  return names;
}

using Names = std::vector<std::string>;

TEST(Scanner, TheSysopsOwnCallsAreNotCounted) {
  // Downloads before the first call line count; the sysop's call stops
  // counting until somebody else calls.
  EXPECT_EQ(Counted({OpusDl("C:\\F\\A.ZIP"), Calling("Ferrowick"), OpusDl("C:\\F\\B.ZIP"),
                     MaxDl("C:\\F\\B.ZIP"), Calling("Doris Kettleworth"), OpusDl("C:\\F\\C.ZIP")}),
            (Names{"A.ZIP=1", "C.ZIP=1"}));
  // Only as many characters as the sysop name has are compared.
  EXPECT_EQ(Counted({Calling("John Smith"), OpusDl("C:\\F\\A.ZIP"), Calling("Jan Smith"),
                     OpusDl("C:\\F\\B.ZIP")},
                    {"-Q", "-SJo"}),
            (Names{"B.ZIP=1"}));
  // The first underscore of -S is a blank.
  EXPECT_EQ(Counted({Calling("John Smith"), OpusDl("C:\\F\\A.ZIP"), Calling("John Smithers"),
                     OpusDl("C:\\F\\B.ZIP"), Calling("Johnny"), OpusDl("C:\\F\\C.ZIP")},
                    {"-Q", "-SJohn_Smith"}),
            (Names{"C.ZIP=1"}));
  // An empty sysop name matches every caller.
  EXPECT_EQ(Counted({OpusDl("C:\\F\\A.ZIP"), Calling("Doris Kettleworth"), OpusDl("C:\\F\\B.ZIP")},
                    {"-Q", "-S"}),
            (Names{"A.ZIP=1"}));
}

TEST(Scanner, CallLinesEndInCallingWhereverItStands) {
  const std::string pad(120, 'x');
  struct Case {
    const char* name;
    std::string line;  // between a call of the sysop and a download
    bool call;         // whether it ends the sysop's call
  };
  const Case cases[] = {
      {"short name", LogLine('+', "21 Aug", "MAX", "Ann B calling"), true},
      {"shortest name", LogLine('+', "21 Aug", "MAX", "Al calling"), true},
      {"trailing blanks", LogLine('+', "21 Aug", "MAX", "Ann B calling   "), true},
      {"no date", "+Doris Kettleworth calling", true},
      {"calling twice", LogLine('+', "21 Aug", "MAX", "calling Ann calling"), true},
      {"calling not last", LogLine('+', "21 Aug", "BINK", "calling 1:234/56 (Node)"), false},
      {"no blank before", LogLine('+', "21 Aug", "MAX", "Ann Brecalling"), false},
      {"not a plus line", LogLine('=', "21 Aug", "MAX", "Doris Kettleworth calling"), false},
      {"calling past column 128", LogLine('+', "21 Aug", "MAX", pad + " calling"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(korvanex::IsCallLine(c.line.substr(0, 128)), c.call);
    EXPECT_EQ(Counted({Calling("Ferrowick"), c.line, OpusDl("C:\\F\\A.ZIP")}),
              c.call ? Names{"A.ZIP=1"} : Names{});
  }
  // A sysop with a short name is seen as well; the names are compared from
  // column 24 for as many characters as -S gives.
  const std::string jo = "+ 21 Aug 07:13:52 MAX  Jo Ab calling";
  EXPECT_EQ(Counted({Calling("Doris Kettleworth"), OpusDl("C:\\F\\A.ZIP"), jo,
                     OpusDl("C:\\F\\B.ZIP"), LogLine('+', "21 Aug", "MAX", "Jo Abbot calling"),
                     OpusDl("C:\\F\\C.ZIP"), Calling("Jo Ax"), OpusDl("C:\\F\\D.ZIP")},
                    {"-Q", "-SJo_Ab"}),
            (Names{"A.ZIP=1", "D.ZIP=1"}));
}

TEST(Scanner, AnOffLineLineEndsTheCall) {
  const std::string pad(100, 'x');
  struct Case {
    const char* name;
    std::string line;  // between a call of the sysop and a download
    bool ends;
  };
  const Case cases[] = {
      {"Maximus", OffLine("Ferrowick"), true},
      {"somebody else's", OffLine("Doris Kettleworth"), true},
      {"no date", "+Ferrowick off-line. Calls=3, Len=12, Today=12", true},
      {"not a plus line", LogLine('=', "21 Aug", "MAX", "Ferrowick off-line. Calls=3"), false},
      {"no Calls=", LogLine('+', "21 Aug", "MAX", "Ferrowick off-line. Len=12"), false},
      {"past column 128", LogLine('+', "21 Aug", "MAX", pad + " off-line. Calls=3"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(korvanex::IsOffLine(c.line.substr(0, 128)), c.ends);
    EXPECT_EQ(Counted({Calling("Ferrowick"), OpusDl("C:\\F\\A.ZIP"), c.line,
                       BinkSent("C:\\FILES\\B.ZIP"), BinkSent("C:\\FILES\\C.ZIP")}),
              c.ends ? (Names{"B.ZIP=1", "C.ZIP=1"}) : Names{});
  }
  // The sysop calling again stops the counting again until the next call.
  EXPECT_EQ(Counted({Calling("Ferrowick"), OffLine("Ferrowick"), BinkSent("C:\\FILES\\A.ZIP"),
                     Calling("Ferrowick"), BinkSent("C:\\FILES\\B.ZIP"), OffLine("Ferrowick"),
                     Calling("Doris Kettleworth"), OffLine("Doris Kettleworth"),
                     MaxDl("C:\\FILES\\C.ZIP")}),
            (Names{"A.ZIP=1", "C.ZIP=1"}));
}

TEST(Scanner, TheExcludeTextsSkipLinesWhateverTheirMarkerAndCase) {
  const std::vector<std::string> lines = {
      BinkSent("C:\\BINK\\OUTBOUND\\00EA0038.OUT"),  // A
      BinkSent("/srv/bbs/outbound/00EA0039.OUT"),    // B
      OpusDl("C:\\Outbound\\X.ZIP"),                 // C
      MaxDl("D:\\HOLD\\H.ZIP"),                      // D
      OpusDisplay("d:\\hold\\NEWS.TXT"),             // E
      BinkSent("C:\\FILES\\Y.ZIP"),                  // F
  };
  struct Case {
    std::vector<std::string> options;
    Names counted;
  };
  const Case cases[] = {
      {{"-Q"}, {"H.ZIP=1", "NEWS.TXT=1", "Y.ZIP=1"}},
      {{"-Q", "-Moutbound"}, {"H.ZIP=1", "NEWS.TXT=1", "Y.ZIP=1"}},
      {{"-Q", "-MOUTBOUND;HOLD"}, {"Y.ZIP=1"}},
      {{"-Q", "-Mhold;;OutBound"}, {"Y.ZIP=1"}},
      // A given -M replaces the default.
      {{"-Q", "-MHOLD"}, {"00EA0038.OUT=1", "00EA0039.OUT=1", "X.ZIP=1", "Y.ZIP=1"}},
      {{"-Q", "-MOUTBOUND;"}, {"H.ZIP=1", "NEWS.TXT=1", "Y.ZIP=1"}},
      {{"-Q", "-M\\hold\\;Y.ZIP"}, {"00EA0038.OUT=1", "00EA0039.OUT=1", "X.ZIP=1"}},
      // The empty text is in every line; a list of empty texts has none.
      {{"-Q", "-M"}, {}},
      {{"-Q", "-M;"},
       {"00EA0038.OUT=1", "00EA0039.OUT=1", "H.ZIP=1", "NEWS.TXT=1", "X.ZIP=1", "Y.ZIP=1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.back());
    EXPECT_EQ(Counted(lines, c.options), c.counted);
  }
  // Only the letters a to z are folded.
  EXPECT_EQ(Counted({OpusDl("C:\\\x84\\A.ZIP"), OpusDl("C:\\\x8E\\B.ZIP")}, {"-Q", "-M\x8E"}),
            (Names{"A.ZIP=1"}));
}

// The built program on one night of a board: a sysop with a short name, who
// logs off before the mailer sends; a Unix mailer's lower-case outbound.
TEST(Scanner, TheProgramFollowsCallsAndExclusionsAsTheLogsWriteThem) {
  TempDir dir;
  WriteFile(dir.File("night.log"),
            Log({"+ 21 Aug 07:13:52 MAX  Jo Ab calling", MaxDl("D:\\FILES\\OWN.ZIP"),
                 "+ 21 Aug 07:20:01 MAX  Jo Ab off-line. Calls=3, Len=12, Today=12",
                 BinkSent("/srv/bbs/outbound/00EA0038.OUT"), BinkSent("/srv/bbs/files/REQ.ZIP"),
                 BinkSent("/srv/bbs/hold/0017FFE2.MO1"),
                 LogLine('+', "21 Aug", "MAX", "Al calling"), MaxDl("D:\\FILES\\AL.ZIP")}));
  const auto r = RunBinary(dir.path().string(), {"night.log", "-SJo_Ab", "-MOUTBOUND;Hold"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\n    2 downloads were found in this log\n"), std::string::npos) << r.out;
  std::vector<std::string> names;
  for (const auto& [key, e] : ReadCounts(dir.path().string())) {
    names.push_back(key.substr(0, key.find(' ')) + "=" + std::to_string(e.count));
  }
  EXPECT_EQ(names, (Names{"AL.ZIP=1", "REQ.ZIP=1"}));
}

TEST(Scanner, ExcludedTextsOfAnMValue) {
  using V = std::vector<std::string>;
  EXPECT_EQ(korvanex::ExcludedTexts("OUTBOUND"), (V{"OUTBOUND"}));
  EXPECT_EQ(korvanex::ExcludedTexts("outbound;Hold"), (V{"OUTBOUND", "HOLD"}));
  EXPECT_EQ(korvanex::ExcludedTexts(";a;;b;"), (V{"A", "B"}));
  EXPECT_EQ(korvanex::ExcludedTexts("a b\\c:1"), (V{"A B\\C:1"}));
  EXPECT_EQ(korvanex::ExcludedTexts(""), V{});
}

TEST(Scanner, LongLinesAreCutAtColumn128) {
  const std::string dir_part(90, 'D');
  const std::string line = OpusDl("C:\\" + dir_part + "\\LONGNAME.ZIP");
  ASSERT_GT(line.size(), 128u);
  // The line is cut inside the name: the key is what stands up to column 128.
  const std::size_t name_at = line.rfind('\\') + 1;
  const std::string kept = line.substr(name_at, 128 - name_at);
  // A marker beyond column 128 is not seen.
  const std::string late_marker =
      LogLine('+', "21 Aug", "OPUS", std::string(110, 'x') + " OPUS DL-Z C:\\F\\LATE.ZIP");
  EXPECT_EQ(Counted({line, late_marker}), (Names{kept + "=1"}));
}

TEST(Scanner, ProgressDotsAndTheClosingCount) {
  struct Case {
    int lines;
    std::vector<std::string> options;
    std::string working;  // the line of dots, or none
  };
  const Case cases[] = {
      {0, {}, "Working"},     {1, {}, "Working."},     {100, {}, "Working."},
      {101, {}, "Working.."}, {250, {}, "Working..."}, {250, {"-T"}, ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::vector<std::string> lines;
    for (int i = 0; i < c.lines; ++i) {
      lines.push_back(OpusDl("C:\\F\\A" + std::to_string(i % 3) + ".ZIP"));
    }
    WriteFile(dir.File("day.log"), Log(lines));
    std::vector<std::string> args = {"day.log"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto r = RunCounter(dir.path().string(), args);
    ASSERT_EQ(r.exit_code, 0);
    const auto out = Lines(r.out);
    // Banner (3), echo (9, or 10 in test mode), "Processing log file day.log".
    const std::size_t at = 3 + (c.options.empty() ? 9 : 10);
    ASSERT_GT(out.size(), at + 2) << r.out;
    EXPECT_EQ(out[at], "Processing log file day.log");
    std::size_t next = at + 1;
    if (c.options.empty()) {
      EXPECT_EQ(out[next++], c.working) << c.lines;
    } else {
      // Test mode: no dots, a "Test:" line per download, then an empty line.
      for (int i = 0; i < c.lines; ++i) {
        EXPECT_EQ(out[next++].substr(0, 12), "Test: log = ");
      }
      EXPECT_EQ(out[next++], "");
    }
    EXPECT_EQ(out[next], platform::RightAligned(c.lines, 5) + " downloads were found in this log");
  }
}

}  // namespace
}  // namespace counter_test
