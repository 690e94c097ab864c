// The block cache against the file beneath it: after any run of reads,
// writes (inside, across and past the end, leaving holes) and truncations,
// every read through the cache returns what the file itself holds.
#include "keyfile/file_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/env.h"
#include "testing/no_sync_file.h"
#include "testing/test_support.h"

namespace keyfile {
namespace {

std::string ReadAll(platform::File& f, std::uint64_t offset, std::size_t n, int* rc) {
  std::string out(n, '\0');
  std::size_t got = 0;
  *rc = f.ReadAt(offset, out.data(), n, &got);
  out.resize(got);
  return out;
}

// Reads through the cache always show every write; the file itself shows
// them once the cache is synced, and whatever gave way before.
TEST(FileCache, ReadsShowEveryWriteAndTheFileHasThemAfterASync) {
  testing_support::TempDir dir;
  platform::Env* env = platform::GetEnv();
  for (const std::size_t capacity : {kFileCacheBlock, 3 * kFileCacheBlock, kFileCacheCapacity}) {
    const std::string name = dir.File("F" + std::to_string(capacity));
    std::unique_ptr<platform::File> plain;
    ASSERT_EQ(env->Open(name, platform::OpenMode::kCreate, &plain), 0);
    std::unique_ptr<platform::File> direct;
    ASSERT_EQ(env->Open(name, platform::OpenMode::kReadWrite, &direct), 0);
    std::unique_ptr<platform::File> cached = CacheFile(std::move(plain), capacity);
    std::string want;  // what the file must hold
    std::mt19937 rng(static_cast<std::uint32_t>(capacity));
    for (int step = 0; step < 3000; ++step) {
      const std::uint64_t offset = rng() % (6 * kFileCacheBlock);
      const std::size_t n = 1 + rng() % (2 * kFileCacheBlock);
      const int op = static_cast<int>(rng() % 20);
      if (op < 10) {
        int rc = 0;
        const std::string a = ReadAll(*cached, offset, n, &rc);
        ASSERT_EQ(rc, 0);
        const std::string b = offset < want.size() ? want.substr(offset, n) : "";
        ASSERT_EQ(a, b) << "step " << step << " read " << offset << "+" << n;
      } else if (op < 18) {
        const std::string bytes(n, static_cast<char>('a' + step % 26));
        ASSERT_EQ(cached->WriteAt(offset, bytes.data(), bytes.size()), 0);
        if (want.size() < offset + n) {
          want.resize(offset + n, '\0');  // a hole reads as zeros
        }
        want.replace(offset, n, bytes);
      } else if (op < 19) {
        ASSERT_EQ(cached->Truncate(offset), 0);
        want.resize(offset, '\0');
      } else {
        ASSERT_EQ(cached->Sync(), 0);
        std::uint64_t size = 0;
        ASSERT_EQ(direct->Size(&size), 0);
        ASSERT_EQ(size, want.size()) << "step " << step;
        int rc = 0;
        ASSERT_EQ(ReadAll(*direct, 0, want.size(), &rc), want) << "step " << step;
      }
    }
    ASSERT_EQ(cached->Close(), 0);
    int rc = 0;
    EXPECT_EQ(ReadAll(*direct, 0, want.size() + 1, &rc), want);
    direct->Close();
  }
}

// A file that fails every write: the cache takes writes in, and the failure
// comes out where they are due, at the sync.
TEST(FileCache, AWriteThatFailsLaterIsReportedByTheSync) {
  testing_support::TempDir dir;
  class FailingWrites final : public testing_support::ForwardingFile {
   public:
    using ForwardingFile::ForwardingFile;
    int WriteAt(std::uint64_t, const void*, std::size_t) override { return 101; }
  };
  testing_support::WriteFile(dir.File("F"), std::string(100, 'x'));
  std::unique_ptr<platform::File> plain;
  ASSERT_EQ(platform::GetEnv()->Open(dir.File("F"), platform::OpenMode::kReadWrite, &plain), 0);
  std::unique_ptr<platform::File> cached =
      CacheFile(std::make_unique<FailingWrites>(std::move(plain)));
  ASSERT_EQ(cached->WriteAt(10, "abc", 3), 0);
  int rc = 0;
  EXPECT_EQ(ReadAll(*cached, 8, 6, &rc), "xxabcx");
  EXPECT_EQ(cached->Sync(), 101);
  // After the failure nothing is believed but the file.
  EXPECT_EQ(ReadAll(*cached, 8, 6, &rc), "xxxxxx");
  EXPECT_EQ(cached->Close(), 0);
}

// A file that notes where each read and write reaching it starts.
class Counting final : public testing_support::ForwardingFile {
 public:
  Counting(std::unique_ptr<platform::File> base, std::vector<std::uint64_t>* reads,
           std::vector<std::uint64_t>* writes)
      : ForwardingFile(std::move(base)), reads_(reads), writes_(writes) {}
  int ReadAt(std::uint64_t offset, void* buf, std::size_t n, std::size_t* got) override {
    reads_->push_back(offset);
    return ForwardingFile::ReadAt(offset, buf, n, got);
  }
  int WriteAt(std::uint64_t offset, const void* buf, std::size_t n) override {
    writes_->push_back(offset);
    return ForwardingFile::WriteAt(offset, buf, n);
  }

 private:
  std::vector<std::uint64_t>* reads_;
  std::vector<std::uint64_t>* writes_;
};

// A cache of three blocks holds three: a block read again is free, a sweep
// over ten costs the file at least seven reads. Its length counts the
// changes without writing them; a sync writes them in file order.
TEST(FileCache, HoldsNoMoreThanItsCapacityAndItsLengthWritesNothing) {
  testing_support::TempDir dir;
  constexpr std::size_t kBlocks = 10;
  testing_support::WriteFile(dir.File("F"), std::string(kBlocks * kFileCacheBlock, 'x'));
  std::unique_ptr<platform::File> plain;
  ASSERT_EQ(platform::GetEnv()->Open(dir.File("F"), platform::OpenMode::kReadWrite, &plain), 0);
  std::vector<std::uint64_t> reads;
  std::vector<std::uint64_t> writes;
  std::unique_ptr<platform::File> cached =
      CacheFile(std::make_unique<Counting>(std::move(plain), &reads, &writes), 3 * kFileCacheBlock);
  int rc = 0;
  for (std::size_t b = 0; b < kBlocks; ++b) {
    ASSERT_EQ(ReadAll(*cached, b * kFileCacheBlock, 10, &rc), std::string(10, 'x'));
  }
  EXPECT_EQ(reads.size(), kBlocks);
  reads.clear();
  ReadAll(*cached, (kBlocks - 1) * kFileCacheBlock + 100, 10, &rc);
  EXPECT_TRUE(reads.empty());
  for (std::size_t b = 0; b < kBlocks; ++b) {
    ReadAll(*cached, b * kFileCacheBlock, 10, &rc);
  }
  EXPECT_GE(reads.size(), kBlocks - 3);

  for (const std::uint64_t at : {std::uint64_t{9 * kFileCacheBlock}, std::uint64_t{5},
                                 std::uint64_t{12 * kFileCacheBlock}}) {
    ASSERT_EQ(cached->WriteAt(at, "new", 3), 0);
  }
  std::uint64_t size = 0;
  ASSERT_EQ(cached->Size(&size), 0);
  EXPECT_EQ(size, 12 * kFileCacheBlock + 3);
  EXPECT_TRUE(writes.empty());
  ASSERT_EQ(cached->Sync(), 0);
  EXPECT_FALSE(writes.empty());
  EXPECT_TRUE(std::is_sorted(writes.begin(), writes.end()));
  EXPECT_EQ(ReadAll(*cached, 11 * kFileCacheBlock, 10, &rc), std::string(10, '\0'));
  EXPECT_EQ(cached->Close(), 0);
}

}  // namespace
}  // namespace keyfile
