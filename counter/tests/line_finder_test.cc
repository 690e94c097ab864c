// The line finder against the line reader it must agree with: every line
// that shows one of the texts is handed out, with the same number and the
// same view, whatever the line ends, block boundaries and line lengths.
#include "counter/line_finder.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/text_reader.h"
#include "testing/test_support.h"

namespace counter_test {
namespace {

using korvanex::LineFinder;

// ShowsText judges lines by the same list the finder searches for, so a text added here is both
// searched for and demanded.
const std::vector<LineFinder::Text> kTexts = {
    {"DL-", 1}, {"Sent-", 3}, {"Display", 2}, {"calling", 0}};

// Reference stores all lines it reads; Finder stores just the lines handed out. The total counts
// all lines in both, so it can exceed the size of the map.
struct Found {
  std::map<std::int64_t, std::string> lines;  // by line number
  std::int64_t total = 0;
};

Found Reference(const std::string& path) {
  platform::TextReader r;
  EXPECT_EQ(r.Open(path), 0);
  Found f;
  std::string_view line;
  while (r.ReadLine(&line)) {
    // The increment comes first, so numbering starts at 1. The string copies the bytes because a
    // view does not own them.
    f.lines[++f.total] = std::string(line);
  }
  return f;
}

// A negative stop_after means no early stop. Otherwise the first line numbered above it is
// dropped, and ReadThrough takes over from there.
Found Finder(const std::string& path, std::size_t block, std::int64_t stop_after = -1,
             bool wide = true) {
  platform::TextReader r;
  EXPECT_EQ(r.Open(path), 0);
  LineFinder finder(r, kTexts, block, true, wide);
  Found f;
  std::string_view line;
  std::int64_t n = 0;
  // Starting from 0 also makes the first number at least 1, so this helper suits only a finder
  // that counts lines.
  std::int64_t last = 0;
  while (finder.Next(&line, &n)) {
    EXPECT_GT(n, last) << "lines out of order";
    last = n;
    if (stop_after >= 0 && n > stop_after) {
      finder.ReadThrough();
      break;
    }
    f.lines[n] = std::string(line);
  }
  // Taken after the loop, since the log may go on past the last line handed out.
  f.total = finder.lines();
  return f;
}

bool ShowsText(const std::string& line) {
  for (const auto& t : kTexts) {
    if (line.find(t.text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Bytes that are no anchor, varied so that a line cut in the wrong place
// shows.
std::string Filler(std::mt19937& rng, std::size_t n) {
  // No L, dash, lower-case letter, line end or Ctrl-Z is in this set, so filler alone can neither
  // form a text nor end a line.
  static constexpr char kBytes[] = "0123456789ABCDEF .:\\";
  std::string s(n, ' ');
  for (char& c : s) {
    // The subtraction leaves out the terminating NUL, which sizeof counts.
    c = kBytes[rng() % (sizeof kBytes - 1)];
  }
  return s;
}

// Lines of every awkward kind: the texts, their anchors alone, each line
// end, empty lines, texts beyond column 128, lines longer than a block.
std::string RandomLog(std::uint32_t seed, std::size_t lines, std::size_t longest) {
  // The engine's sequence is fixed by the standard, and plain remainders replace the library's
  // distributions, whose results may differ between implementations. A seed named in a failure
  // therefore rebuilds the same log.
  std::mt19937 rng(seed);
  // Fragments can join into a text, as "Sen" and "t-" do, or stay a near miss.
  const std::vector<std::string> pieces = {"OPUS DL-Z C:\\X\\A.ZIP",
                                           "MAX  DL-",
                                           "BINK Sent-Z/32 C:\\F",
                                           "OPUS Display N.TXT",
                                           "Doris calling",
                                           "DL",
                                           "-",
                                           "Sen",
                                           "t-",
                                           "Displa",
                                           "callin",
                                           "g",
                                           "p",
                                           "y",
                                           "plain text ",
                                           "  ",
                                           "\x1a"};
  const std::vector<std::string> ends = {"\r\n", "\r\n", "\r\n", "\r", "\n", "\n\r", "\r\r\n"};
  std::string log;
  for (std::size_t i = 0; i < lines; ++i) {
    std::string line;
    const int kind = static_cast<int>(rng() % 10);
    if (kind == 0) {
      line = Filler(rng, rng() % longest);  // long, maybe longer than a block
    } else if (kind == 1) {
      // Lengths run from 120 to 139. After 126 bytes of filler, a "DL-" piece fills columns 127 to
      // 129.
      line = Filler(rng, 120 + rng() % 20);  // a text straddling column 128
    }
    const int n = static_cast<int>(rng() % 5);
    for (int k = 0; k < n; ++k) {
      const std::string& p = pieces[rng() % pieces.size()];
      // Ctrl-Z is rare: it ends the log.
      if (p == "\x1a" && rng() % 20 != 0) {
        // One pick in 20 survives. With 17 pieces and two picks a line on average, that is about
        // one Ctrl-Z in 170 lines.
        continue;
      }
      line += p;
    }
    log += line;
    // Only the last line can lack a line end, and does so about half the time.
    if (i + 1 < lines || rng() % 2 == 0) {
      log += ends[rng() % ends.size()];
    }
  }
  return log;
}

// The check is one-sided: the finder may hand out a line that shows no text, provided its number
// and contents match, but may not miss one that does.
void ExpectAgreement(const Found& ref, const Found& got, const std::string& what) {
  EXPECT_EQ(got.total, ref.total) << what;
  for (const auto& [n, line] : got.lines) {
    auto it = ref.lines.find(n);
    // Must be fatal, because the next check dereferences the iterator. It leaves this function
    // only; the calling test goes on.
    ASSERT_NE(it, ref.lines.end()) << what << ": no line " << n;
    EXPECT_EQ(line, it->second) << what << ": line " << n;
  }
  for (const auto& [n, line] : ref.lines) {
    if (ShowsText(line)) {
      EXPECT_EQ(got.lines.count(n), 1u) << what << ": line " << n << " missed: " << line;
    }
  }
}

TEST(LineFinder, AgreesWithTheLineReaderOnRandomLogs) {
  testing_support::TempDir dir;
  const std::string path = dir.File("LOG.TXT");
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    // Logs have 47 to 460 lines. Every third seed allows filler of up to 1999 bytes, longer than
    // the three small blocks; the others stop at 299, which still exceeds 256.
    const std::string log = RandomLog(seed, 40 + seed * 7, seed % 3 == 0 ? 2000 : 300);
    testing_support::WriteFile(path, log);
    const Found ref = Reference(path);
    for (const std::size_t block :
         {std::size_t{256}, std::size_t{257}, std::size_t{1000}, LineFinder::kDefaultBlock}) {
      for (const bool wide : {true, false}) {
        ExpectAgreement(ref, Finder(path, block, -1, wide),
                        "seed " + std::to_string(seed) + " block " + std::to_string(block) +
                            (wide ? " wide" : " bytewise"));
      }
    }
  }
}

TEST(LineFinder, EdgesOfTheLog) {
  testing_support::TempDir dir;
  const std::string path = dir.File("LOG.TXT");
  // Several entries depend on exact sizes. The 255 bytes and their CR fill a 256-byte block, so
  // the byte showing that no LF follows lies in the next one. In the last log "DL-" first starts
  // at column 128, then ends there.
  const std::vector<std::string> logs = {
      "",
      "\r\n",
      "\n",
      "\x1a OPUS DL-Z A.ZIP\r\n",
      "OPUS DL-Z A.ZIP",
      "OPUS DL-Z A.ZIP\r",
      "x\rOPUS DL-Z A.ZIP\n\nDisplay\x1aSent-\r\n",
      std::string(255, 'y') + "\rcalling\r\n" + std::string(600, 'g') + "Sent-\r\nDL-",
      std::string(127, ' ') + "DL-\r\n" + std::string(125, ' ') + "DL-\r\n",
  };
  for (std::size_t i = 0; i < logs.size(); ++i) {
    testing_support::WriteFile(path, logs[i]);
    const Found ref = Reference(path);
    for (const std::size_t block : {std::size_t{256}, LineFinder::kDefaultBlock}) {
      for (const bool wide : {true, false}) {
        ExpectAgreement(ref, Finder(path, block, -1, wide), "log " + std::to_string(i));
      }
    }
  }
}

// Without line numbers the same lines come out, in the same order.
TEST(LineFinder, UncountedLinesAreTheSameLines) {
  testing_support::TempDir dir;
  const std::string path = dir.File("LOG.TXT");
  testing_support::WriteFile(path, RandomLog(5, 400, 700));
  std::vector<std::string> counted;
  // The map iterates by line number, which gives log order.
  for (const auto& [n, line] : Finder(path, 300).lines) {
    counted.push_back(line);
  }
  platform::TextReader r;
  ASSERT_EQ(r.Open(path), 0);
  LineFinder finder(r, kTexts, 300, false);
  std::vector<std::string> uncounted;
  std::string_view line;
  // Starting at -1 shows that Next itself writes the 0.
  std::int64_t n = -1;
  while (finder.Next(&line, &n)) {
    EXPECT_EQ(n, 0);
    uncounted.emplace_back(line);
  }
  EXPECT_EQ(uncounted, counted);
  // Keeps two empty lists from passing as equal.
  EXPECT_FALSE(counted.empty());
}

TEST(LineFinder, ReadingThroughStillCountsEveryLine) {
  testing_support::TempDir dir;
  const std::string path = dir.File("LOG.TXT");
  std::string log;
  for (int i = 0; i < 3000; ++i) {
    log += i % 7 == 0 ? "+ 21 Aug OPUS DL-Z A.ZIP\r\n" : "nothing here\n";
  }
  log += std::string(5000, 'z') + "\r\nlast";
  testing_support::WriteFile(path, log);
  const Found ref = Reference(path);
  const Found got = Finder(path, 256, 500);
  EXPECT_EQ(got.total, ref.total);
  EXPECT_EQ(got.lines.rbegin()->first, 498);
}

}  // namespace
}  // namespace counter_test
