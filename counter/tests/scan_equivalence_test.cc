// The counter's scan against the straightforward one it replaces: on varied
// logs, with every option that changes what is counted or shown, both leave
// the same database files byte for byte, the same report and the same
// screen.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/count_record.h"
#include "counter/korvanex.h"
#include "counter/tests/counter_fixture.h"
#include "keyfile/dataset.h"
#include "keyfile/index_file.h"

namespace counter_test {
namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

const std::vector<std::string> kNames = {
    "GAMES.ZIP", "GAMES.ARC",       "games.zip",        "FOO.ZIPX",     "FOO.ARC",
    "TOOL.ZIP",  "TOOL.ARC",        "VERYLONGNAME.LZH", "A.TXT",        "B.TXT",
    "NEWS.TXT",  "zipper21.zip",    "ZIPPER21.ARC",     "X.ZIP.ZIP",    "",
    "DIR\\",     "UNIX/PATH/F.ZOO", "D:NOSLASH.EXE",    "two words.zip"};
const std::vector<std::string> kMonths = {"Jan", "Feb", "Jul", "Aug", "Sep", "Dec", "Xyz", "   "};
const std::vector<std::string> kEnds = {"\r\n", "\r\n", "\r\n", "\r", "\n"};

std::string RandomDate(std::mt19937& rng) {
  const int day = 1 + static_cast<int>(rng() % 28);
  std::string date(1, static_cast<char>('0' + day / 10));
  date += static_cast<char>('0' + day % 10);
  date += ' ';
  date += kMonths[rng() % kMonths.size()];
  return date;
}

// A board's log with everything the scan tells apart: the four markers,
// callers (the sysop too, and lines that only look like calls), the
// excluded path, noise with the marker texts' bytes, long lines, every line
// end, now and then a Ctrl-Z near the end. names picks the file names.
std::string RandomLog(std::uint32_t seed, int lines, const std::vector<std::string>& names) {
  std::mt19937 rng(seed);
  std::string log;
  for (int i = 0; i < lines; ++i) {
    const std::string date = RandomDate(rng);
    const std::string& name = names[rng() % names.size()];
    std::string path = rng() % 2 ? "C:\\FILES\\" : "";
    path += name;
    std::string line;
    switch (rng() % 19) {
      case 0:
      case 1:
        line = OpusDl(path, date);
        break;
      case 2:
      case 3:
        line = MaxDl(path, date);
        break;
      case 4:
        line = BinkSent(path, date);
        break;
      case 5:
        line = OpusDisplay(path, date);
        break;
      case 6:
        line = Calling(rng() % 3 == 0 ? "Ferrowick" : "Mei Okafor", date);
        break;
      case 7:
        line = LogLine('=', date, "MAX", "Ferrowick calling");  // not a call line
        break;
      case 8:
        line = BinkSent("C:\\BINK\\OUTBOUND\\00EA0038.OUT", date);
        break;
      case 9:
        line = LogLine('+', date, "MAX", "Free DL: reimbursed, display, sent-off, tag");
        break;
      case 10:
        line = std::string(100 + rng() % 60, 'p') + " OPUS DL-Z " + name;
        break;
      case 11:
        line = OpusDl(std::string(rng() % 300, 'Q') + "\\" + name, date);
        break;
      case 12: {
        // Several markers in a line, the first found not always the one
        // that wins, and lines whose marker-like bytes name no marker.
        const std::vector<std::string> mixed = {
            "OPUS DL-Z OPUS Display MAX  DL- BINK Sent-Z " + name,
            LogLine('=', date, "MAX", "DL-Z " + path + " OPUS DL-Z " + name),
            LogLine('=', date, "MAX", "DL-Z " + path + " OPUS Display " + name),
            LogLine('=', date, "MAX", "DL-Z C:\\sp\\t-\\L-\\" + name),
            LogLine('+', date, "BINK", "Sent-Z " + path + " OPUS DL-Z " + name),
            LogLine('+', date, "BINK", "Sent-Z " + path + " t-sp " + name),
            LogLine('+', date, "OPUS", "Display " + path + " BINK Sent-Z " + name),
            LogLine('+', date, "OPUS", "Display " + path + " MAX  DL-Z " + name),
            LogLine('+', date, "OPUS", "DL-Z " + path + " calling"),
            LogLine('+', date, "MAX", "Jo off-line. Calls=2 OPUS DL-Z " + name),
            "DL-Z " + name,
            "MAX DL-Z " + name + " MAX  DL-Z " + path,
        };
        line = mixed[rng() % mixed.size()];
        break;
      }
      case 13:
        line = Calling(rng() % 2 ? "Jo" : "Ann B", date) + std::string(rng() % 3, ' ');
        break;
      case 14:
        line = OffLine(rng() % 2 ? "Ferrowick" : "Jo", date);
        break;
      case 15:
        line = BinkSent("/srv/bbs/outbound/" + name, date);
        break;
      case 16:
        line = MaxDl("D:\\Hold\\" + name, date);
        break;
      case 17:
        // Only look like the end of a call or a call.
        line = rng() % 2 ? LogLine('=', date, "MAX", "Jo off-line. Calls=2")
                         : LogLine('+', date, "BINK", "calling 1:234/56, attempt 1");
        break;
      default:
        line = LogLine('*', date, "BINK", "Processing node 1:234/56");
        break;
    }
    log += line + kEnds[rng() % kEnds.size()];
  }
  if (seed % 5 == 0) {
    log += '\x1a';
    log += OpusDl("AFTER.END");
    log += "\r\n";
  }
  return log;
}

struct Outcome {
  int exit_code = -1;
  std::string screen;
  std::string data;
  std::string index;
  std::string report;
};

Outcome RunIn(const std::string& dir, const testing_support::ProgramBody& program,
              const std::vector<std::string>& args) {
  const testing_support::InProcessResult r =
      testing_support::RunInProcess(program, args, dir, Today());
  return Outcome{r.exit_code, r.out, ReadFile(dir + "/FILENBR.DAT"), ReadFile(dir + "/FILENBR.IDX"),
                 ReadFile(dir + "/FILENBR.RPT")};
}

// Runs both scans on log from the same starting database (the files in
// start, if any) and expects the same outcome.
// Shapes of the fast scan's cutting: as the machine gives, and small slices
// on threads and without, so that a short log crosses many slices.
const std::vector<korvanex::LogScanShape> kShapes = {{0, 0}, {61, 3}, {997, 0}, {4096, 8}};

void ExpectSameRun(const std::string& log, const std::vector<std::string>& options,
                   const std::string& start, const std::string& what,
                   korvanex::LogScanShape shape = {0, 0}) {
  TempDir fast;
  TempDir each;
  for (const TempDir* d : {&fast, &each}) {
    WriteFile(d->File("LOG.TXT"), log);
    if (!start.empty()) {
      WriteFile(d->File("FILENBR.DAT"), ReadFile(start + "/FILENBR.DAT"));
      WriteFile(d->File("FILENBR.IDX"), ReadFile(start + "/FILENBR.IDX"));
    }
  }
  std::vector<std::string> args = {"LOG.TXT"};
  args.insert(args.end(), options.begin(), options.end());
  const Outcome a = RunIn(fast.path().string(), CounterCutting(shape), args);
  const Outcome b = RunIn(each.path().string(), korvanex::MainCountingEachDownload, args);
  EXPECT_EQ(a.exit_code, 0) << what;
  EXPECT_EQ(a.exit_code, b.exit_code) << what;
  EXPECT_EQ(a.screen, b.screen) << what;
  EXPECT_EQ(a.report, b.report) << what;
  EXPECT_TRUE(a.data == b.data) << what << ": data files differ";
  EXPECT_TRUE(a.index == b.index) << what << ": index files differ";
  EXPECT_GT(a.data.size(), 46u) << what << ": nothing was counted";
}

const std::vector<std::vector<std::string>> kOptionSets = {
    {"-Q"},
    {},
    {"-Z", "-Q"},
    {"-T"},
    {"-T", "-Z", "-Q"},
    {"-D2", "-Z"},
    {"-Q", "-D1"},
    {"-L08/10/1989", "-Q"},
    {"-MFILES", "-Q"},
    {"-SMei_Okafor", "-Q"},
    {"-SJo", "-MOUTBOUND;hold", "-Q"},
    {"-Mfiles;;", "-Q"},
};

std::string Describe(std::uint32_t seed, const std::vector<std::string>& options) {
  std::string s = "seed " + std::to_string(seed) + " options";
  for (const auto& o : options) {
    s += " " + o;
  }
  return s;
}

TEST(ScanEquivalence, FreshAndExistingDatabasesUnderEveryOption) {
  // An existing database: what the straightforward scan leaves after one log.
  TempDir lived;
  WriteFile(lived.File("OLD.TXT"), RandomLog(999, 3000, kNames));
  ASSERT_EQ(testing_support::RunInProcess(korvanex::MainCountingEachDownload, {"OLD.TXT", "-Q"},
                                          lived.path().string(), Today())
                .exit_code,
            0);
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    const std::string log = RandomLog(seed, 400 + 300 * static_cast<int>(seed), kNames);
    const korvanex::LogScanShape shape = kShapes[seed % kShapes.size()];
    const std::string cut = ", slices of " + std::to_string(shape.slice);
    for (const auto& options : kOptionSets) {
      ExpectSameRun(log, options, "", Describe(seed, options) + ", fresh" + cut, shape);
      ExpectSameRun(log, options, lived.path().string(),
                    Describe(seed, options) + ", existing" + cut, shape);
    }
  }
}

// Enough distinct names to fill the table more than once, and a log longer
// than the scan's block, so that its lines straddle block boundaries.
TEST(ScanEquivalence, ManyNamesAndALongLog) {
  std::vector<std::string> names;
  for (int i = 0; i < 20000; ++i) {
    std::string name = std::to_string(i * 7919 % 100000);
    name += i % 3 != 0 ? ".ZIP" : ".ARC";
    names.push_back(name);
  }
  const std::string log = RandomLog(77, 60000, names);
  ASSERT_GT(log.size(), 3u * 256 * 1024);
  for (const korvanex::LogScanShape& shape : kShapes) {
    ExpectSameRun(log, {"-Q", "-Z"}, "",
                  "many names, fresh, slices of " + std::to_string(shape.slice), shape);
  }
  ExpectSameRun(log, {"-D1"}, "", "many names, dots", {4096, 8});
  TempDir lived;
  WriteFile(lived.File("OLD.TXT"), RandomLog(78, 30000, names));
  ASSERT_EQ(testing_support::RunInProcess(korvanex::MainCountingEachDownload, {"OLD.TXT", "-Q"},
                                          lived.path().string(), Today())
                .exit_code,
            0);
  ExpectSameRun(log, {"-Q", "-Z", "-D1"}, lived.path().string(), "many names, existing");
}

// Call, off-line and excluded lines at every place around the fast scan's
// slice boundaries, as whole lines and cut by a line end in their middle.
TEST(ScanEquivalence, CallsAndExclusionsAcrossSliceBoundaries) {
  const std::vector<std::string> block = {
      Calling("Ferrowick"),
      OpusDl("C:\\FILES\\A.ZIP"),
      OffLine("Ferrowick"),
      BinkSent("C:\\FILES\\B.ZIP"),
      BinkSent("/srv/bbs/outbound/00EA0038.OUT"),
      "+ 21 Aug 07:13:52 MAX  Jo Ab calling",
      MaxDl("D:\\HOLD\\C.ZIP"),
      "+ 21 Aug 07:13:52 MAX  Jo Ab off-line. Calls=3, Len=12, Today=12",
      OpusDisplay("C:\\FILES\\D.TXT"),
      LogLine('+', "21 Aug", "MAX", "Al calling  "),
      OpusDl("C:\\FILES\\E.ZIP"),
  };
  const std::string lines = Log(block);
  for (std::size_t shift = 0; shift < 70; ++shift) {
    std::string log = Log({OpusDl("C:\\F\\FIRST.ZIP")}) + std::string(shift, 'n') + "\r\n";
    for (int i = 0; i < 4; ++i) {
      log += lines;
    }
    const korvanex::LogScanShape shape = {shift % 2 ? std::size_t{61} : std::size_t{128},
                                          shift % 3 == 0 ? 0u : 3u};
    for (const auto& options : {std::vector<std::string>{"-Q", "-SJo_Ab", "-MOutbound;hold"},
                                std::vector<std::string>{"-Q", "-T"}}) {
      ExpectSameRun(log, options, "",
                    "shift " + std::to_string(shift) + " " + options.back() + ", slices of " +
                        std::to_string(shape.slice),
                    shape);
    }
  }
}

// A log counted in part, then whole: both scans resume alike wherever the
// first part ended (in the middle of a slice, between CR and LF, inside a
// line), and where it ended at a line's end the result is the whole log's
// counted once.
TEST(ScanEquivalence, LogsResumedWhereTheLastRunStopped) {
  const std::vector<std::vector<std::string>> option_sets = {{"-Q"}, {}, {"-SJo", "-Q", "-Z"}};
  for (std::uint32_t seed = 1; seed <= 5; ++seed) {
    const std::string log = RandomLog(seed, 1200, kNames);
    const korvanex::LogScanShape shape = kShapes[seed % kShapes.size()];
    for (const std::size_t cut : {log.find('\n', log.size() / 4) + 1, log.size() / 3,
                                  log.size() / 2 + 7, log.size() - 40}) {
      for (const auto& options : option_sets) {
        const std::string what = Describe(seed, options) + ", cut at " + std::to_string(cut) +
                                 " of " + std::to_string(log.size());
        std::vector<std::string> args = {"LOG.TXT"};
        args.insert(args.end(), options.begin(), options.end());
        TempDir fast;
        TempDir each;
        TempDir whole;
        Outcome a;
        Outcome b;
        {
          const testing_support::ProgramBody cutting = CounterCutting(shape);
          WriteFile(fast.File("LOG.TXT"), log.substr(0, cut));
          ASSERT_EQ(RunIn(fast.path().string(), cutting, args).exit_code, 0) << what;
          WriteFile(fast.File("LOG.TXT"), log);
          a = RunIn(fast.path().string(), cutting, args);
          WriteFile(whole.File("LOG.TXT"), log);
          ASSERT_EQ(RunIn(whole.path().string(), cutting, args).exit_code, 0) << what;
        }
        WriteFile(each.File("LOG.TXT"), log.substr(0, cut));
        ASSERT_EQ(RunIn(each.path().string(), korvanex::MainCountingEachDownload, args).exit_code,
                  0)
            << what;
        WriteFile(each.File("LOG.TXT"), log);
        b = RunIn(each.path().string(), korvanex::MainCountingEachDownload, args);
        EXPECT_EQ(a.exit_code, 0) << what;
        EXPECT_EQ(a.screen, b.screen) << what;
        EXPECT_EQ(a.report, b.report) << what;
        EXPECT_TRUE(a.data == b.data) << what << ": data files differ";
        EXPECT_TRUE(a.index == b.index) << what << ": index files differ";
        EXPECT_TRUE(ReadFile(fast.File("FILENBR.POS")) == ReadFile(each.File("FILENBR.POS")))
            << what << ": positions differ";
        EXPECT_NE(a.screen.find("; counting from line "), std::string::npos) << what;
        const char end = log[cut - 1];
        if (end == '\n' || end == '\r') {
          EXPECT_TRUE(a.data == ReadFile(whole.File("FILENBR.DAT")))
              << what << ": not the whole log's counts";
          EXPECT_TRUE(a.index == ReadFile(whole.File("FILENBR.IDX"))) << what;
        }
      }
    }
  }
}

// Entries whose stored name is not their key: the fast scan must notice and
// count such a database the straightforward way.
// Entries filed under keys that are not their names are damage: both scans
// stop on the fatal path at the open, before anything is counted or written.
TEST(ScanEquivalence, EntriesThatDoNotNameThemselvesAreRefusedAlike) {
  TempDir odd;
  keyfile::INITKEYFILE();
  {
    keyfile::DATASET ds;
    keyfile::KFCreate(ds, keyfile::FILENAME(odd.File("FILENBR.DAT")), 46,
                      keyfile::FILENAME(odd.File("FILENBR.IDX")), 12);
    ASSERT_TRUE(ds.engine->OK);
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"GAMES.ZIP", "A.TXT"}, {"A.TXT", "A.TXT"}, {"NEWS.TXT", "NEWS.TXT"}, {"B.TXT", "GHOST"}};
    for (const auto& [key, stored] : entries) {
      common::FILEDBREC rec;
      rec.FILENAME = Key(stored);
      rec.FIRSTDOWNLOAD = "19890101";
      rec.LASTDOWNLOAD = "19000000";
      rec.DLCOUNT = 5;
      const common::FileDbRecBytes bytes = common::EncodeFileDbRec(rec);
      keyfile::AnyKey k(Key(key));
      keyfile::KFInsert(ds, bytes.data(), k);
      ASSERT_TRUE(ds.engine->OK);
    }
    keyfile::KFClose(ds);
  }
  const std::string data = ReadFile(odd.File("FILENBR.DAT"));
  const std::string index = ReadFile(odd.File("FILENBR.IDX"));
  for (auto* program : {korvanex::Main, korvanex::MainCountingEachDownload}) {
    TempDir run;
    WriteFile(run.File("FILENBR.DAT"), data);
    WriteFile(run.File("FILENBR.IDX"), index);
    WriteFile(run.File("LOG.TXT"), RandomLog(11, 800, kNames));
    const testing_support::InProcessResult r = testing_support::RunInProcess(
        program, {"LOG.TXT", "-Q", "-Z"}, run.path().string(), Today());
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(ReadFile(run.File("KEYFILE.ERR")).find("Error 1007"), std::string::npos);
    EXPECT_EQ(ReadFile(run.File("FILENBR.DAT")), data);
    EXPECT_EQ(ReadFile(run.File("FILENBR.IDX")), index);
    EXPECT_FALSE(testing_support::FileExists(run.File("FILENBR.RPT")));
  }
}

}  // namespace
}  // namespace counter_test
