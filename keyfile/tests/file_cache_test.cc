// The block cache against the file beneath it: after any run of reads,
// writes (inside, across and past the end, leaving holes) and truncations,
// every read through the cache returns what the file itself holds.
#include "keyfile/file_cache.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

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

}  // namespace
}  // namespace keyfile
