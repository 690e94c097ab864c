// The log scan against the line reader it must agree with: every line that
// shows one of the texts in what is seen of it is handed out once, with the
// same number and the same view, and no other line, whatever the line ends,
// slice boundaries, line lengths and threads.
#include "counter/log_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "counter/korvanex.h"
#include "counter/log_slice.h"
#include "counter/tests/counter_fixture.h"
#include "platform/error_codes.h"
#include "platform/program_exit.h"
#include "platform/text_reader.h"
#include "testing/capture_env.h"
#include "testing/no_sync_file.h"
#include "testing/test_support.h"

namespace counter_test {
namespace {

using korvanex::AnchorSearch;
using korvanex::LineOutcome;
using korvanex::LogScan;
using korvanex::ScanText;

const std::vector<ScanText> kTexts = {{"DL-", 1}, {"Sent-", 3}, {"Display", 2}, {"calling", 0}};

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
    f.lines[++f.total] = std::string(line);
  }
  return f;
}

bool ShowsText(std::string_view line) {
  return std::any_of(kTexts.begin(), kTexts.end(), [&](const ScanText& t) {
    return line.find(t.text) != std::string_view::npos;
  });
}

class Collect final : public korvanex::SliceLineSink {
 public:
  void Line(std::string_view seen, std::int64_t number, const korvanex::TextHit& hit) override {
    got.emplace_back(number, std::string(seen));
    hits.push_back(hit);
  }
  std::vector<std::pair<std::int64_t, std::string>> got;
  std::vector<korvanex::TextHit> hits;
};

// The text a line was found by starts where the hit says, and no text
// starts in the line before it.
void ExpectFirstHit(std::string_view seen, const korvanex::TextHit& hit,
                    const std::vector<ScanText>& texts) {
  ASSERT_LT(hit.text, texts.size()) << seen;
  EXPECT_EQ(seen.substr(hit.at, texts[hit.text].text.size()), texts[hit.text].text) << seen;
  for (const ScanText& t : texts) {
    EXPECT_GE(seen.find(t.text), hit.at) << seen << ": " << t.text << " comes first";
  }
}

// Cuts log slice after slice, as the scan's threads would, numbering each
// slice's lines after those of the slices before it.
// How the anchor search may step: byte by byte, 16 or 32 bytes a step.
enum class Width { kBytes, k16, kWidest };
const Width kWidths[] = {Width::kWidest, Width::k16, Width::kBytes};
std::string Named(Width w) {
  return w == Width::kWidest ? " widest" : w == Width::k16 ? " 16 a step" : " bytewise";
}

Found CutAll(const std::string& log, std::size_t slice, Width wide, bool count = true) {
  const AnchorSearch search(kTexts, wide != Width::kBytes, wide == Width::kWidest);
  Found f;
  for (std::uint64_t index = 0;; ++index) {
    const std::uint64_t begin = index * slice;
    const std::uint64_t first = begin == 0 ? 0 : begin - 1;
    const std::uint64_t end = begin + slice;
    const std::size_t from = std::min<std::size_t>(first, log.size());
    const std::size_t size =
        std::min<std::size_t>(log.size() - from, end + korvanex::kSliceOverlap - first);
    Collect sink;
    const korvanex::SliceCut cut = korvanex::CutSlice(
        korvanex::SliceBytes{log.data() + from, size, first, begin, end, count}, search, sink);
    for (std::size_t k = 0; k < sink.got.size(); ++k) {
      ExpectFirstHit(sink.got[k].second, sink.hits[k], kTexts);
    }
    std::int64_t last = 0;
    for (const auto& [n, line] : sink.got) {
      EXPECT_TRUE(count ? n > last : n == 0) << "slice " << index << " line numbers";
      last = n;
      f.lines[count ? f.total + n : static_cast<std::int64_t>(f.lines.size())] = line;
    }
    f.total += cut.lines;
    if (cut.last) {
      return f;
    }
  }
}

// Bytes that are no anchor, varied so that a line cut in the wrong place
// shows.
std::string Filler(std::mt19937& rng, std::size_t n) {
  static constexpr char kBytes[] = "0123456789ABCDEF .:\\";
  std::string s(n, ' ');
  for (char& c : s) {
    c = kBytes[rng() % (sizeof kBytes - 1)];
  }
  return s;
}

// Lines of every awkward kind: the texts, their anchors alone, each line
// end, empty lines, texts beyond column 128, lines longer than a block.
std::string RandomLog(std::uint32_t seed, std::size_t lines, std::size_t longest) {
  std::mt19937 rng(seed);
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
      line = Filler(rng, 120 + rng() % 20);  // a text straddling column 128
    }
    const int n = static_cast<int>(rng() % 5);
    for (int k = 0; k < n; ++k) {
      const std::string& p = pieces[rng() % pieces.size()];
      // Ctrl-Z is rare: it ends the log.
      if (p == "\x1a" && rng() % 20 != 0) {
        continue;
      }
      line += p;
    }
    log += line;
    if (i + 1 < lines || rng() % 2 == 0) {
      log += ends[rng() % ends.size()];
    }
  }
  return log;
}

// Lines handed out must be exactly those whose seen part shows a text.
void ExpectAgreement(const Found& ref, const Found& got, const std::string& what) {
  EXPECT_EQ(got.total, ref.total) << what;
  for (const auto& [n, line] : got.lines) {
    auto it = ref.lines.find(n);
    ASSERT_NE(it, ref.lines.end()) << what << ": no line " << n;
    EXPECT_EQ(line, it->second) << what << ": line " << n;
  }
  for (const auto& [n, line] : ref.lines) {
    EXPECT_EQ(got.lines.count(n), ShowsText(line) ? 1u : 0u)
        << what << ": line " << n << ": " << line;
  }
}

const std::vector<std::size_t> kSlices = {1, 2, 3, 7, 127, 128, 129, 300, 1000, 128 * 1024};

TEST(AnchorSearch, TheByteAfterAPairRulesOutOnlyWhatNoTextAllows) {
  // Two texts share "ll" with different bytes after it; "DL" must be
  // followed by "-"; "Sent-" has no byte after its pair.
  const std::vector<ScanText> texts = {
      {"calling", 2}, {" off-line. Calls=", 13}, {"DL-", 0}, {"Sent-", 3}};
  std::string b;
  for (int i = 0; i < 6; ++i) {
    b += "a caller; Free DL: 3; Jo off-line. Calls=2; DL-Z x; Sent-; Ann calling; callsign ";
  }
  std::vector<std::size_t> real;  // where each text starts, in order
  for (std::size_t at = 0; at < b.size(); ++at) {
    for (const ScanText& t : texts) {
      if (b.compare(at, t.text.size(), t.text) == 0) {
        real.push_back(at);
      }
    }
  }
  for (const Width w : kWidths) {
    const AnchorSearch search(texts, w != Width::kBytes, w == Width::kWidest);
    std::vector<std::size_t> found;
    std::size_t passed = 0;  // anchors found that start no text
    for (std::size_t i = search.Find(b.data(), 0, b.size()); i < b.size();
         i = search.Find(b.data(), i + 1, b.size())) {
      std::size_t end = 0;
      std::size_t which = 0;
      if (const std::size_t m = search.MatchAt(b.data(), i, 0, b.size(), &end, &which);
          m != AnchorSearch::kNone) {
        found.push_back(m);
        EXPECT_EQ(b.compare(m, texts[which].text.size(), texts[which].text), 0) << Named(w);
        EXPECT_EQ(end, m + texts[which].text.size()) << Named(w);
      } else {
        ++passed;
      }
    }
    EXPECT_EQ(found, real) << Named(w);
    if (w != Width::kBytes) {
      // Only "callsign"'s "ll" and "s", which the mask for "i" or "s" lets
      // through, is an anchor that starts no text.
      EXPECT_LE(passed, 6u) << Named(w);
    }
  }
}

TEST(LogSlice, SlicesAgreeWithTheLineReaderOnRandomLogs) {
  testing_support::TempDir dir;
  const std::string path = dir.File("LOG.TXT");
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    const std::string log = RandomLog(seed, 40 + seed * 7, seed % 3 == 0 ? 2000 : 300);
    testing_support::WriteFile(path, log);
    const Found ref = Reference(path);
    for (const std::size_t slice : kSlices) {
      for (const Width wide : kWidths) {
        ExpectAgreement(
            ref, CutAll(log, slice, wide),
            "seed " + std::to_string(seed) + " slice " + std::to_string(slice) + Named(wide));
      }
    }
  }
}

TEST(LogSlice, EdgesOfTheLog) {
  testing_support::TempDir dir;
  const std::string path = dir.File("LOG.TXT");
  const std::vector<std::string> logs = {
      "",
      "\r\n",
      "\n",
      "\r",
      "\x1a OPUS DL-Z A.ZIP\r\n",
      "OPUS DL-Z A.ZIP",
      "OPUS DL-Z A.ZIP\r",
      "DL-\r\x1a\n",
      "x\rOPUS DL-Z A.ZIP\n\nDisplay\x1aSent-\r\n",
      std::string(255, 'y') + "\rcalling\r\n" + std::string(600, 'g') + "Sent-\r\nDL-",
      std::string(127, ' ') + "DL-\r\n" + std::string(125, ' ') + "DL-\r\n",
      std::string(125, ' ') + "DL-" + std::string(70000, 'x') + "\nSent-",
      "\r\r\n\n\rcalling\r\n\r\n\n\nDL-",
  };
  for (std::size_t i = 0; i < logs.size(); ++i) {
    testing_support::WriteFile(path, logs[i]);
    const Found ref = Reference(path);
    for (const std::size_t slice : kSlices) {
      for (const Width wide : kWidths) {
        ExpectAgreement(
            ref, CutAll(logs[i], slice, wide),
            "log " + std::to_string(i) + " slice " + std::to_string(slice) + Named(wide));
      }
    }
  }
}

// Without line numbers the same lines come out, in the same order.
TEST(LogSlice, AHitIsNamedOnlyWhereNoTextCanStartBeforeIt) {
  EXPECT_TRUE(AnchorSearch(kTexts).FirstFoundStartsFirst());
  // "ab"'s anchor comes first in "XabY", which starts before it.
  const std::vector<ScanText> overlapping = {{"ab", 0}, {"XabY", 2}};
  for (const bool wide : {true, false}) {
    const AnchorSearch search(overlapping, wide);
    EXPECT_FALSE(search.FirstFoundStartsFirst());
    const std::string log = "..XabY..\r\n";
    Collect sink;
    korvanex::CutSlice(korvanex::SliceBytes{log.data(), log.size(), 0, 0, log.size(), true}, search,
                       sink);
    ASSERT_EQ(sink.got.size(), 1u) << wide;
    EXPECT_EQ(sink.hits[0].text, korvanex::TextHit::kNoText) << wide;
  }
}

TEST(LogSlice, UncountedLinesAreTheSameLines) {
  const std::string log = RandomLog(5, 400, 700);
  for (const std::size_t slice : {std::size_t{3}, std::size_t{300}}) {
    const Found counted = CutAll(log, slice, Width::kWidest);
    const Found uncounted = CutAll(log, slice, Width::kWidest, false);
    std::vector<std::string> a;
    std::vector<std::string> b;
    for (const auto& [n, line] : counted.lines) {
      a.push_back(line);
    }
    for (const auto& [n, line] : uncounted.lines) {
      b.push_back(line);
    }
    EXPECT_EQ(b, a);
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(uncounted.total, 0);
  }
}

// What the scan hands out, told apart by the line's first 12 and last 6
// characters and its length.
bool Fingerprint(std::string_view seen, LineOutcome* out) {
  out->key = seen.substr(0, 12);
  const std::string_view tail = seen.substr(seen.size() - std::min<std::size_t>(seen.size(), 6));
  std::copy(tail.begin(), tail.end(), out->date);
  out->date_len = static_cast<std::uint8_t>(tail.size());
  out->caller = static_cast<std::int8_t>(seen.size());
  return true;
}

// A plain function as the scan's examiner.
template <bool (*kFunction)(std::string_view, LineOutcome*)>
class FunctionExaminer final : public korvanex::LineExaminer {
 public:
  bool Examine(std::string_view seen, LineOutcome* out) const override {
    return kFunction(seen, out);
  }
};

const FunctionExaminer<&Fingerprint> kFingerprint;

std::string Print(const LineOutcome& o) {
  return std::to_string(o.number) + " " + o.key.str() + "|" + std::string(o.date, o.date_len) +
         "|" + std::to_string(o.caller);
}

// Everything a scan hands out, numbered from the log's start.
std::vector<LineOutcome> Drain(LogScan& scan) {
  std::vector<LineOutcome> all;
  std::span<const LineOutcome> batch;
  std::int64_t before = -1;
  while (scan.NextBatch(&batch, &before)) {
    EXPECT_FALSE(batch.empty());
    for (LineOutcome o : batch) {
      o.number += before;
      all.push_back(o);
    }
  }
  return all;
}

TEST(LogScan, EveryShapeHandsOutTheSameLinesInOrder) {
  testing_support::TempDir dir;
  const std::string path = dir.File("LOG.TXT");
  std::string log;
  for (std::uint32_t seed = 1; log.size() < 600 * 1024; ++seed) {
    log += RandomLog(seed, 300, seed % 4 == 0 ? 3000 : 200);
    log.erase(std::remove(log.begin(), log.end(), '\x1a'), log.end());
  }
  log += "\r\nOPUS DL-Z LAST.ZIP\x1aOPUS DL-Z AFTER.ZIP\r\n";
  testing_support::WriteFile(path, log);
  const Found ref = Reference(path);
  std::vector<std::string> want;
  for (const auto& [n, line] : ref.lines) {
    if (ShowsText(line)) {
      LineOutcome o;
      Fingerprint(line, &o);
      o.number = n;
      want.push_back(Print(o));
    }
  }
  ASSERT_GT(want.size(), 1000u);
  const std::vector<korvanex::LogScanShape> shapes = {{1, 0},          {7, 3},      {300, 0},
                                                      {300, 1},        {4096, 8},   {128 * 1024, 2},
                                                      {128 * 1024, 8}, {1 << 22, 4}};
  for (const korvanex::LogScanShape& shape : shapes) {
    for (const bool count : {true, false}) {
      platform::TextReader r;
      ASSERT_EQ(r.Open(path), 0);
      LogScan scan(r, kTexts, kFingerprint, count, false, shape);
      std::vector<std::string> got;
      for (const LineOutcome& o : Drain(scan)) {
        got.push_back(Print(o));
      }
      const std::string what =
          "slice " + std::to_string(shape.slice) + " threads " + std::to_string(shape.threads);
      if (count) {
        EXPECT_EQ(got, want) << what;
        EXPECT_EQ(scan.lines(), ref.total) << what;
      } else {
        ASSERT_EQ(got.size(), want.size()) << what;
        EXPECT_EQ(got.back(), "0" + want.back().substr(want.back().find(' '))) << what;
      }
    }
  }
}

// n Opus download lines, of F0.ZIP, F1.ZIP and so on.
std::string NumberedDownloads(int n) {
  std::string log;
  for (int i = 0; i < n; ++i) {
    log += "+ 21 Aug 12:00:00 OPUS DL-Z F" + std::to_string(i) + ".ZIP\r\n";
  }
  return log;
}

// The slices look for the Ctrl-Z themselves: the reader must learn of one
// wherever it stands, as when it looked through every byte it read, and of
// none in a log without one.
TEST(LogScan, TheReaderLearnsOfTheCtrlZThatEndsTheLog) {
  testing_support::TempDir dir;
  const std::string path = dir.File("LOG.TXT");
  const std::string body = NumberedDownloads(60);
  // None, first byte, last byte, around the 300-byte slices' ends and in
  // their overlap, inside a line that is handed out.
  std::vector<std::size_t> places = {
      std::string::npos, 0, body.size() - 1, 299, 300, 301, 350, 599, body.find("F7.ZIP") + 2};
  for (const std::size_t at : places) {
    std::string log = body;
    if (at != std::string::npos) {
      log[at] = '\x1a';
    }
    testing_support::WriteFile(path, log);
    const Found ref = Reference(path);
    for (const korvanex::LogScanShape shape :
         {korvanex::LogScanShape{300, 0}, korvanex::LogScanShape{300, 3},
          korvanex::LogScanShape{128 * 1024, 0}}) {
      platform::TextReader r;
      ASSERT_EQ(r.Open(path), 0);
      r.Window(0, log.size());
      LogScan scan(r, kTexts, kFingerprint, true, false, shape);
      const std::size_t handed = Drain(scan).size();
      const std::string what = "Ctrl-Z at " + std::to_string(at) + ", slice " +
                               std::to_string(shape.slice) + " threads " +
                               std::to_string(shape.threads);
      EXPECT_EQ(r.SawCtrlZ(), at != std::string::npos) << what;
      EXPECT_EQ(scan.lines(), ref.total) << what;
      EXPECT_EQ(handed, static_cast<std::size_t>(
                            std::count_if(ref.lines.begin(), ref.lines.end(),
                                          [](const auto& l) { return ShowsText(l.second); })))
          << what;
    }
  }
}

// Line ends of every kind, lone CRs among them, packed densely enough that
// each 16-byte step of the line count holds several: numbers as read.
TEST(LogScan, LinesEndedEveryWayAreNumberedAsTheyAreRead) {
  testing_support::TempDir dir;
  const std::string path = dir.File("LOG.TXT");
  const char* const ends[] = {"\r", "\n", "\r\n", "\n\r", "\r\r\n", "\n\n"};
  std::string log;
  for (int i = 0; i < 20000; ++i) {
    log += (i % 7 == 0 ? "DL-" : "x") + std::to_string(i % 13) + ends[(i * 5 + i / 6) % 6];
  }
  testing_support::WriteFile(path, log);
  const Found ref = Reference(path);
  for (const korvanex::LogScanShape& shape :
       std::vector<korvanex::LogScanShape>{{1, 0}, {333, 2}, {4096, 8}}) {
    platform::TextReader r;
    ASSERT_EQ(r.Open(path), 0);
    LogScan scan(r, kTexts, kFingerprint, true, false, shape);
    std::int64_t seen = 0;
    for (const LineOutcome& o : Drain(scan)) {
      ASSERT_TRUE(ref.lines.count(o.number)) << shape.slice << ": line " << o.number;
      EXPECT_EQ(ref.lines.at(o.number).substr(0, 3), "DL-") << shape.slice << ": " << o.number;
      ++seen;
    }
    EXPECT_GT(seen, 2000);
    EXPECT_EQ(scan.lines(), ref.total) << shape.slice;
  }
}

// Far more outcomes than the scan holds at once: the cutting threads wait
// for the reading one and none is lost or repeated.
TEST(LogScan, ALogOfNothingButDownloadsComesOutWhole) {
  testing_support::TempDir dir;
  const std::string path = dir.File("LOG.TXT");
  std::string log;
  constexpr int kLines = 300000;
  for (int i = 0; i < kLines; ++i) {
    log += i % 2 == 0 ? "DL-A\r\n" : "DL-BB\n";
  }
  testing_support::WriteFile(path, log);
  for (const korvanex::LogScanShape& shape :
       std::vector<korvanex::LogScanShape>{{4096, 8}, {64 * 1024, 3}}) {
    platform::TextReader r;
    ASSERT_EQ(r.Open(path), 0);
    LogScan scan(r, kTexts, kFingerprint, true, false, shape);
    const std::vector<LineOutcome> all = Drain(scan);
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kLines)) << shape.slice;
    for (std::size_t i = 0; i < all.size(); ++i) {
      ASSERT_EQ(all[i].number, static_cast<std::int64_t>(i + 1)) << shape.slice;
      ASSERT_EQ(all[i].key.str(), i % 2 == 0 ? "DL-A" : "DL-BB") << shape.slice;
    }
    EXPECT_EQ(scan.lines(), kLines);
  }
}

// Call lines say who is on ("calling" with "SYSOP" or without), download
// lines hold "DL-"; a line can be both.
bool CallsAndDownloads(std::string_view seen, LineOutcome* out) {
  bool asks = false;
  if (seen.find("calling") != std::string_view::npos) {
    out->caller = seen.find("SYSOP") != std::string_view::npos ? 1 : 0;
    asks = true;
  }
  if (const std::size_t dl = seen.find("DL-"); dl != std::string_view::npos) {
    out->key = seen.substr(dl, 12);
    out->download = true;
    asks = true;
  }
  return asks;
}

const FunctionExaminer<&CallsAndDownloads> kCallsAndDownloads;

struct Counted {
  std::vector<std::string> downloads;  // key and line number of each counted
  bool sysop_on = false;               // at the end
};

Counted ApplyRule(const std::vector<LineOutcome>& outcomes, bool sysop_on) {
  Counted c;
  c.sysop_on = sysop_on;
  std::int64_t last = 0;
  for (const LineOutcome& o : outcomes) {
    EXPECT_GE(o.number, last) << "out of order";
    last = o.number;
    if (o.caller >= 0) {
      c.sysop_on = o.caller == 1;
    }
    if (o.download && !c.sysop_on) {
      c.downloads.push_back(o.key.str() + " " + std::to_string(o.number));
    }
  }
  return c;
}

TEST(LogScan, FoldedCallsCountTheSameDownloads) {
  testing_support::TempDir dir;
  const std::string path = dir.File("LOG.TXT");
  std::mt19937 rng(7);
  const std::vector<std::string> kinds = {"+ DL-A.ZIP",
                                          "+ DL-B.ZIP",
                                          "+ x calling",
                                          "+ SYSOP calling",
                                          "+ SYSOP calling DL-C.ZIP",
                                          "+ y calling DL-D.ZIP",
                                          "noise",
                                          "more noise here"};
  std::string log;
  for (int i = 0; i < 20000; ++i) {
    log += kinds[rng() % kinds.size()] + (i % 5 == 0 ? "\n" : "\r\n");
  }
  testing_support::WriteFile(path, log);
  for (const bool sysop_on : {false, true}) {
    Counted want;
    std::size_t unfolded = 0;
    {
      platform::TextReader r;
      ASSERT_EQ(r.Open(path), 0);
      LogScan scan(r, kTexts, kCallsAndDownloads, true, false, {1, 0});
      const std::vector<LineOutcome> all = Drain(scan);
      unfolded = all.size();
      want = ApplyRule(all, sysop_on);
    }
    ASSERT_GT(want.downloads.size(), 1000u);
    for (const korvanex::LogScanShape& shape :
         std::vector<korvanex::LogScanShape>{{1, 0}, {13, 2}, {700, 4}, {64 * 1024, 8}}) {
      platform::TextReader r;
      ASSERT_EQ(r.Open(path), 0);
      LogScan scan(r, kTexts, kCallsAndDownloads, true, true, shape);
      const std::vector<LineOutcome> folded = Drain(scan);
      const Counted got = ApplyRule(folded, sysop_on);
      const std::string what = "slice " + std::to_string(shape.slice);
      EXPECT_EQ(got.downloads, want.downloads) << what;
      EXPECT_EQ(got.sysop_on, want.sysop_on) << what;
      if (shape.slice >= 700) {
        EXPECT_LT(folded.size(), unfolded * 3 / 4) << what << ": nothing was folded";
      }
    }
  }
}

// Files that fail every read reaching past a given offset.
class FailingReadEnv : public testing_support::CaptureEnv {
 public:
  class Part final : public testing_support::ForwardingFile {
   public:
    Part(std::unique_ptr<platform::File> base, std::uint64_t limit)
        : ForwardingFile(std::move(base)), limit_(limit) {}
    int ReadAt(std::uint64_t offset, void* buf, std::size_t n, std::size_t* got) override {
      if (offset + n > limit_) {
        *got = 0;
        return platform::kDiskReadError;
      }
      return ForwardingFile::ReadAt(offset, buf, n, got);
    }

   private:
    std::uint64_t limit_;
  };
  int Open(const std::string& name, platform::OpenMode mode,
           std::unique_ptr<platform::File>* file) override {
    std::unique_ptr<platform::File> base;
    const int rc = CaptureEnv::Open(name, mode, &base);
    if (rc == 0) {
      *file = std::make_unique<Part>(std::move(base), 50000);
    }
    return rc;
  }
};

TEST(LogScan, ReadFailureEndsTheRunAfterTheLinesBeforeIt) {
  testing_support::TempDir dir;
  const std::string path = dir.File("LOG.TXT");
  const std::string log = NumberedDownloads(10000);
  testing_support::WriteFile(path, log);
  for (const unsigned threads : {0u, 4u}) {
    const korvanex::LogScanShape shape = {1000, threads};
    FailingReadEnv env;
    testing_support::ScopedEnv installed(&env);
    std::int64_t handed = 0;
    const int code = platform::RunProgram(
        [&](const std::vector<std::string>&) {
          platform::TextReader r;
          ASSERT_EQ(r.Open(path), 0);
          LogScan scan(r, kTexts, kFingerprint, true, false, shape);
          std::span<const LineOutcome> batch;
          std::int64_t before = 0;
          while (scan.NextBatch(&batch, &before)) {
            for (const LineOutcome& o : batch) {
              EXPECT_EQ(o.number + before, ++handed);
            }
          }
          ADD_FAILURE() << "the scan ended without its failure";
        },
        {});
    EXPECT_EQ(code, platform::kDiskReadError);
    EXPECT_EQ(env.err, "Runtime error 100: Disk read error (" + path + ")\n");
    // Every line of the slices before the first that cannot be read came
    // out: with 1000-byte slices read with their overlap, those starting
    // before byte 49000.
    std::int64_t before = 0;
    for (std::size_t at = 0; at < 49000; at = log.find('\n', at) + 1) {
      ++before;
    }
    EXPECT_EQ(handed, before);
  }
}

// A board's log for the piped runs: downloads, calls, the end of a call,
// mailer sends, long lines; larger than a pipe holds.
std::string PipedLog() {
  std::string log;
  for (int i = 0; i < 6000; ++i) {
    const std::string n = std::to_string(i % 97);
    switch (i % 7) {
      case 0:
        log += Calling(i % 21 == 0 ? "Ferrowick" : "Jo Ab");
        break;
      case 1:
        log += OffLine("Ferrowick");
        break;
      case 2:
        log += BinkSent("C:\\BINK\\outbound\\" + n + ".OUT");
        break;
      case 3:
        log += MaxDl("D:\\FILES\\" + std::string(i % 150, 'L') + "\\F" + n + ".ZIP");
        break;
      default:
        log += OpusDl("C:\\FILES\\G" + n + ".ZIP");
        break;
    }
    log += i % 5 == 0 ? "\n" : "\r\n";
  }
  return log;
}

struct RunFiles {
  int exit_code = -1;
  std::string out;
  std::string data;
  std::string index;
  std::string report;
};

RunFiles FilesOf(const std::string& dir, int exit_code, std::string out) {
  using testing_support::ReadFile;
  return RunFiles{exit_code, std::move(out), ReadFile(dir + "/FILENBR.DAT"),
                  ReadFile(dir + "/FILENBR.IDX"), ReadFile(dir + "/FILENBR.RPT")};
}

void ExpectSameFiles(const RunFiles& got, const RunFiles& want, const std::string& what) {
  EXPECT_EQ(got.exit_code, 0) << what << "\n" << got.out;
  EXPECT_EQ(got.out, want.out) << what;
  EXPECT_TRUE(got.data == want.data) << what << ": data files differ";
  EXPECT_TRUE(got.index == want.index) << what << ": index files differ";
  EXPECT_EQ(got.report, want.report) << what;
  EXPECT_GT(got.data.size(), 46u * 50) << what << ": too little was counted";
}

// A FIFO fed by a thread: read front to back by both scans, in slices of
// every size, it is counted as the same log in a file is.
TEST(PipedLog, AFifoIsCountedLikeTheSameLogInAFile) {
  const std::string log = PipedLog();
  ASSERT_GT(log.size(), 200u * 1024);
  testing_support::TempDir file_dir;
  testing_support::WriteFile(file_dir.File("LOG"), log);
  const auto f = RunCounter(file_dir.path().string(), {"LOG", "-D1"});
  const RunFiles want = FilesOf(file_dir.path().string(), f.exit_code, f.out);
  ASSERT_EQ(want.exit_code, 0) << f.out << f.err;

  const korvanex::RunOptions runs[] = {
      {{0, 0}, false}, {{61, 4}, false}, {{4096, 0}, false}, {{0, 0}, true}};
  for (const korvanex::RunOptions& run : runs) {
    const std::string what = "slices of " + std::to_string(run.scan_shape.slice);
    testing_support::TempDir dir;
    const std::string fifo = dir.File("LOG");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      // In pieces, so that the reader meets short reads.
      for (std::size_t at = 0; at < log.size();) {
        const ssize_t w =
            ::write(fd, log.data() + at, std::min<std::size_t>(log.size() - at, 7777));
        ASSERT_GT(w, 0);
        at += static_cast<std::size_t>(w);
      }
      ::close(fd);
    });
    const testing_support::InProcessResult r = testing_support::RunInProcess(
        CounterWith(run), {"LOG", "-D1"}, dir.path().string(), Today());
    writer.join();
    EXPECT_EQ(r.err, "") << what;
    ExpectSameFiles(FilesOf(dir.path().string(), r.exit_code, r.out), want, what);
  }
}

// The real program reads a pipe on its standard input as /dev/stdin, and a
// FIFO named on its command line, and counts them as the log in a file.
TEST(PipedLog, TheProgramCountsALogFromAPipeOrAFifo) {
  const std::string log = PipedLog();
  const std::string korvanex = testing_support::ProgramPath("korvanex");
  testing_support::TempDir file_dir;
  testing_support::WriteFile(file_dir.File("LOG"), log);
  const auto f = RunBinary(file_dir.path().string(), {"LOG", "-Q", "-D1"});
  const RunFiles want = FilesOf(file_dir.path().string(), f.exit_code, f.out);
  ASSERT_EQ(want.exit_code, 0) << f.out << f.err;

  struct Case {
    const char* name;
    std::string script;  // run by sh in a folder holding the log as SRC
  };
  const Case cases[] = {
      {"pipe on /dev/stdin", "cat SRC | exec '" + korvanex + "' /dev/stdin -Q -D1"},
      {"FIFO", "mkfifo LOG && (cat SRC >LOG &) && exec '" + korvanex + "' LOG -Q -D1"},
  };
  for (const Case& c : cases) {
    testing_support::TempDir dir;
    testing_support::WriteFile(dir.File("SRC"), log);
    const auto r = testing_support::RunProcess("/bin/sh", {"-c", c.script}, dir.path().string());
    EXPECT_EQ(r.err, "") << c.name;
    ExpectSameFiles(FilesOf(dir.path().string(), r.exit_code, r.out), want, c.name);
    EXPECT_FALSE(testing_support::FileExists(dir.File("FILENBR.JNL"))) << c.name;
  }
}

}  // namespace
}  // namespace counter_test
