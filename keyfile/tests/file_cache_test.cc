// The block cache against the file beneath it: after any run of reads,
// writes (inside, across and past the end, leaving holes) and truncations,
// every read through the cache returns what the file itself holds.
#include "keyfile/file_cache.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/env.h"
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

TEST(FileCache, ReadsAlwaysShowWhatTheFileHolds) {
  testing_support::TempDir dir;
  platform::Env* env = platform::GetEnv();
  for (const std::size_t capacity : {kFileCacheBlock, 3 * kFileCacheBlock, kFileCacheCapacity}) {
    const std::string name = dir.File("F" + std::to_string(capacity));
    std::unique_ptr<platform::File> plain;
    ASSERT_EQ(env->Open(name, platform::OpenMode::kCreate, &plain), 0);
    std::unique_ptr<platform::File> direct;
    ASSERT_EQ(env->Open(name, platform::OpenMode::kReadWrite, &direct), 0);
    std::unique_ptr<platform::File> cached = CacheFile(std::move(plain), capacity);
    std::mt19937 rng(static_cast<std::uint32_t>(capacity));
    for (int step = 0; step < 3000; ++step) {
      const std::uint64_t offset = rng() % (6 * kFileCacheBlock);
      const std::size_t n = 1 + rng() % (2 * kFileCacheBlock);
      const int op = static_cast<int>(rng() % 10);
      if (op < 5) {
        int rc_cached = 0;
        int rc_direct = 0;
        const std::string a = ReadAll(*cached, offset, n, &rc_cached);
        const std::string b = ReadAll(*direct, offset, n, &rc_direct);
        ASSERT_EQ(rc_cached, 0);
        ASSERT_EQ(rc_direct, 0);
        ASSERT_EQ(a, b) << "step " << step << " read " << offset << "+" << n;
      } else if (op < 9) {
        const std::string bytes(n, static_cast<char>('a' + step % 26));
        ASSERT_EQ(cached->WriteAt(offset, bytes.data(), bytes.size()), 0);
      } else {
        ASSERT_EQ(cached->Truncate(offset), 0);
      }
      std::uint64_t a = 0;
      std::uint64_t b = 0;
      ASSERT_EQ(cached->Size(&a), 0);
      ASSERT_EQ(direct->Size(&b), 0);
      ASSERT_EQ(a, b);
    }
    cached->Close();
    direct->Close();
  }
}

}  // namespace
}  // namespace keyfile
