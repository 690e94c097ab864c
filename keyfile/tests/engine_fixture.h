// Shared pieces of the engine tests: a fresh engine in a temporary folder,
// fatal runs caught in-process, raw little-endian file access, and small
// trees built page by page.
#ifndef KEYFILE_TESTS_ENGINE_FIXTURE_H_
#define KEYFILE_TESTS_ENGINE_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/fatal_window.h"
#include "keyfile/btree.h"
#include "keyfile/data_file.h"
#include "keyfile/index_file.h"
#include "keyfile/index_file_internal.h"
#include "keyfile/status.h"
#include "testing/capture_env.h"
#include "testing/test_support.h"

namespace keyfile::testing_engine {

// The key of number i: "K" and four digits, so keys order as their numbers.
inline std::string Key(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "K%04d", i);
  return buf;
}

inline std::uint32_t U32(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}
inline std::int32_t I32(const std::string& bytes, std::size_t at) {
  return static_cast<std::int32_t>(U32(bytes, at));
}
inline void SetI32(std::string& bytes, std::size_t at, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) {
    bytes[at + i] = static_cast<char>((u >> (8 * i)) & 0xFF);
  }
}

// Patches a file in place.
inline void Patch(const std::string& path, const std::function<void(std::string&)>& edit) {
  std::string bytes = testing_support::ReadFile(path);
  edit(bytes);
  testing_support::WriteFile(path, bytes);
}

// A page as a test states it: keys with their data references, children.
struct PageSpec {
  std::int32_t bckw = 0;
  std::vector<std::string> keys;
  std::vector<std::int32_t> datarefs;
  std::vector<std::int32_t> pagerefs;
};

// A page read straight from an index file of key length keyl, decoded here
// rather than by the engine.
inline PageSpec DiskPage(const std::string& path, int keyl, std::int32_t r) {
  const std::string bytes = testing_support::ReadFile(path);
  const std::size_t k = (static_cast<std::size_t>(keyl) + 9) * 76 + 5;
  const std::size_t base = static_cast<std::size_t>(r) * k;
  PageSpec p;
  const int n = static_cast<unsigned char>(bytes.at(base));
  p.bckw = I32(bytes, base + 1);
  for (int i = 0; i < n; ++i) {
    const std::size_t slot = base + 5 + static_cast<std::size_t>(i) * (keyl + 9);
    p.datarefs.push_back(I32(bytes, slot));
    p.pagerefs.push_back(I32(bytes, slot + 4));
    const int len = static_cast<unsigned char>(bytes.at(slot + 8));
    p.keys.push_back(bytes.substr(slot + 9, static_cast<std::size_t>(len)));
  }
  return p;
}

// Writes a page image of key length keyl, as a damaged or hand-made file
// would hold it; slots past the item count are zero.
inline std::string PageBytes(int keyl, const PageSpec& p, int count_override = -1) {
  std::string b(static_cast<std::size_t>((keyl + 9) * 76 + 5), '\0');
  b[0] = static_cast<char>(count_override >= 0 ? count_override : static_cast<int>(p.keys.size()));
  SetI32(b, 1, p.bckw);
  for (std::size_t i = 0; i < p.keys.size(); ++i) {
    const std::size_t slot = 5 + i * static_cast<std::size_t>(keyl + 9);
    SetI32(b, slot, i < p.datarefs.size() ? p.datarefs[i] : static_cast<std::int32_t>(i + 1));
    SetI32(b, slot + 4, i < p.pagerefs.size() ? p.pagerefs[i] : 0);
    b[slot + 8] = static_cast<char>(p.keys[i].size());
    for (std::size_t c = 0; c < p.keys[i].size() && c < static_cast<std::size_t>(keyl); ++c) {
      b[slot + 9 + c] = p.keys[i][c];
    }
  }
  return b;
}

// The header record of a file of record size reclen.
inline std::string HeaderBytes(int reclen, std::int32_t firstfree, std::int32_t numberfree,
                               std::int32_t int1) {
  std::string b(static_cast<std::size_t>(reclen), '\0');
  SetI32(b, 0, firstfree);
  SetI32(b, 4, numberfree);
  SetI32(b, 8, int1);
  b[12] = static_cast<char>(reclen & 0xFF);
  b[13] = static_cast<char>((reclen >> 8) & 0xFF);
  return b;
}

// The keys and references of a page as the engine holds it.
inline PageSpec CachedPage(INDEXFILE& idx, std::int32_t r) {
  KFPAGEPTR pg = nullptr;
  KFGETPAGE(idx, r, pg);
  const KFPAGE& page = PageOf(pg);
  PageSpec p;
  p.bckw = page.BCKWPAGEREF;
  for (int i = 1; i <= page.ITEMSONPAGE; ++i) {
    p.keys.push_back(page.ITEMARRAY[i].KEY.str());
    p.datarefs.push_back(page.ITEMARRAY[i].DATAREF);
    p.pagerefs.push_back(page.ITEMARRAY[i].PAGEREF);
  }
  return p;
}

// Makes a new page in idx holding keys (data reference: the key's number
// + 1) with the given children, marked changed.
inline std::int32_t NewPage(INDEXFILE& idx, const std::vector<std::string>& keys,
                            std::int32_t bckw = 0, const std::vector<std::int32_t>& refs = {}) {
  std::int32_t r = 0;
  KFPAGEPTR pg = nullptr;
  KFNEWPAGE(idx, r, pg);
  KFPAGE& page = PageOf(pg);
  page.ITEMSONPAGE = static_cast<std::uint8_t>(keys.size());
  page.BCKWPAGEREF = bckw;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    KFITEM& item = page.ITEMARRAY[i + 1];
    item.KEY = keys[i];
    item.DATAREF = std::stoi(keys[i].substr(1)) + 1;
    item.PAGEREF = i < refs.size() ? refs[i] : 0;
  }
  KFUPDATEPAGE(pg);
  return r;
}

inline std::vector<std::string> KeyRange(int from, int to) {
  std::vector<std::string> v;
  for (int i = from; i < to; ++i) {
    v.push_back(Key(i));
  }
  return v;
}

// A fresh engine in a temporary current folder.
class EngineTest : public ::testing::Test {
 protected:
  // Fatal errors shown as the programs show them.
  void SetUp() override {
    common::InstallFatalWindow();
    INITKEYFILE();
  }
  void TearDown() override { INITKEYFILE(); }

  std::string Path(const std::string& name) const { return dir_.File(name); }

  // Runs body in-process as a program would run: the exit code and output.
  testing_support::InProcessResult RunFatal(const std::function<void()>& body) {
    return testing_support::RunInProcess([&](const std::vector<std::string>&) { body(); }, {},
                                         dir_.path().string(),
                                         testing_support::MakeDateTime(1991, 3, 7, 14, 5, 9));
  }
  std::string ErrorLog() const { return testing_support::ReadFile(Path("KEYFILE.ERR")); }

  testing_support::TempDir dir_;
  testing_support::ScopedCwd cwd_{dir_.path()};
};

}  // namespace keyfile::testing_engine

#endif  // KEYFILE_TESTS_ENGINE_FIXTURE_H_
