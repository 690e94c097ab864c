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

}  // namespace
}  // namespace kvx_fuzz
