// Runs every input that ever made a fuzz target fail, and every seed, through
// the same target code as the fuzzers, so that the ordinary test suite
// guards the fixes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "analyser/meldrake.h"
#include "counter/korvanex.h"
#include "fuzz/harness.h"
#include "fuzz/targets.h"

namespace kvx_fuzz {
namespace {

namespace fs = std::filesystem;

using Target = int (*)(const std::uint8_t*, std::size_t);

// The input files of target under the given subfolder, in name order.
std::vector<fs::path> Inputs(const std::string& kind, const std::string& target) {
  std::vector<fs::path> files;
  const fs::path dir = fs::path(KVX_FUZZ_DIR) / kind / target;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

void RunAll(const std::string& target, Target fuzz) {
  const std::vector<fs::path> seeds = Inputs("corpus", target);
  EXPECT_FALSE(seeds.empty()) << "no seed corpus for " << target;
  std::vector<fs::path> all = Inputs("regressions", target);
  all.insert(all.end(), seeds.begin(), seeds.end());
  for (const fs::path& file : all) {
    // A finding aborts; this line then names the input that caused it.
    std::fprintf(stderr, "%s: %s\n", target.c_str(), file.string().c_str());
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(fuzz(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0) << file;
  }
}

TEST(FuzzRegression, Log) {
  RunAll("log", FuzzLog);
}
TEST(FuzzRegression, LongLog) {
  RunAll("long_log", FuzzLongLog);
}
TEST(FuzzRegression, Engine) {
  RunAll("engine", FuzzEngine);
}
TEST(FuzzRegression, Conversion) {
  RunAll("conversion", FuzzConversion);
}
TEST(FuzzRegression, ScanList) {
  RunAll("scan_list", FuzzScanList);
}
TEST(FuzzRegression, CommandLine) {
  RunAll("command_line", FuzzCommandLine);
}
TEST(FuzzRegression, Journal) {
  RunAll("journal", FuzzJournal);
}

// The targets run both programs many times in one process, so a run must not
// see what an earlier one left: the same run after runs with other settings
// and a fatal engine error gives the same files and the same screen.
TEST(FuzzHarness, RunsRepeatInOneProcess) {
  Scratch scratch("repeat");
  struct Outcome {
    int code;
    std::string data, index, report;
  };
  auto run = [&](const std::vector<std::string>& args) {
    scratch.Reset();
    scratch.Write("ACTIVITY.LOG",
                  "+ 21 Aug 07:24:51 OPUS DL-Z C:\\F\\A.ZIP\r\n"
                  "= 22 Aug 07:24:51 MAX  DL-Z C:\\F\\B.ZIP\r\n"
                  "= 22 Aug 07:25:51 MAX  DL-Z C:\\F\\B.ZIP\r\n");
    Outcome o;
    o.code = RunConfined(korvanex::Main, args, scratch.path());
    o.data = scratch.Read("FILENBR.DAT");
    o.index = scratch.Read("FILENBR.IDX");
    o.report = scratch.Read("FILENBR.RPT");
    return o;
  };
  const Outcome first = run({"ACTIVITY.LOG"});
  ASSERT_EQ(first.code, 0);
  ASSERT_NE(first.report.find("B.ZIP"), std::string::npos);

  // Other settings, a run the engine ends fatally, and the analyser.
  EXPECT_EQ(run({"ACTIVITY.LOG", "-D5", "-Q", "-SDoris", "-Z", "-T"}).code, 0);
  scratch.Reset();
  scratch.Write("ACTIVITY.LOG", "");
  scratch.Write("FILENBR.DAT", std::string(46, '\x01'));
  scratch.Write("FILENBR.IDX", std::string(1601, '\x02'));
  scratch.Write("OKDATA.DAT", "A.ZIP\r\n");
  EXPECT_EQ(RunConfined(korvanex::Main, {"ACTIVITY.LOG"}, scratch.path()), 255);
  EXPECT_EQ(RunConfined(meldrake::Main, {"-D01/01/1991"}, scratch.path()), 255);

  const Outcome again = run({"ACTIVITY.LOG"});
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.data, first.data);
  EXPECT_EQ(again.index, first.index);
  EXPECT_EQ(again.report, first.report);
}

}  // namespace
}  // namespace kvx_fuzz
