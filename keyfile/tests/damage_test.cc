// Damaged files: every inconsistency that could lead the engine out of its
// pages or its files ends through the fatal path naming file and record.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "keyfile/dataset.h"
#include "keyfile/index_file_internal.h"
#include "keyfile/tests/engine_fixture.h"
#include "testing/test_support.h"

namespace keyfile::testing_engine {
namespace {

// An index page is 1601 bytes: a count byte, a four-byte backward page reference, then 76 items of
// 21 bytes, 5 + 76 * 21 = 1601. Page n starts at n * kK, and page 0 is the header.
constexpr int kK = 1601;
// Size of a data record. Record n starts at n * 46 and record 0 is the header, so Key(i) of the
// base lies at (i + 1) * 46.
constexpr std::size_t kDat = 46;

// D.DAT / D.IDX with Key(0..99) at records 1..100: leaves 1 (38 keys) and
// 2 (61 keys) under root page 3.
void MakeBase() {
  DATASET ds;
  KFCreate(ds, FILENAME("D.DAT"), 46, FILENAME("D.IDX"), 12);
  const std::string rec(46, 'r');
  for (int i = 0; i < 100; ++i) {
    AnyKey key(Key(i));
    KFInsert(ds, rec.data(), key);
  }
  // The close has to come before any damage, since the cases edit the bytes on disk and count on
  // finding the whole base there.
  KFClose(ds);
}

// Neither this nor OpenAndInsert closes the dataset, because the run is expected to end in a fatal
// error first. That error can come from the open itself, in which case the key plays no part.
void OpenAndRead(const std::string& k) {
  DATASET ds;
  KFOpen(ds, FILENAME("D.DAT"), 46, FILENAME("D.IDX"), 12);
  char rec[46];
  AnyKey key(k);
  KFRead(ds, rec, key, EXACTMATCH);
}

void OpenAndInsert(const std::vector<int>& keys) {
  DATASET ds;
  KFOpen(ds, FILENAME("D.DAT"), 46, FILENAME("D.IDX"), 12);
  const std::string rec(46, 'n');
  for (int i : keys) {
    AnyKey key(Key(i));
    KFInsert(ds, rec.data(), key);
  }
}

// Builds the free list that the data cases then break. The record freed last becomes the head, so
// Delete({10, 20}) frees 11, then 21, and leaves 21 linking to 11. The close comes before the
// patch that follows on D.DAT.
void Delete(const std::vector<int>& keys) {
  DATASET ds;
  KFOpen(ds, FILENAME("D.DAT"), 46, FILENAME("D.IDX"), 12);
  for (int i : keys) {
    AnyKey key(Key(i));
    KFDelete(ds, key);
  }
  KFClose(ds);
}

// Items count from 1. Inside one, the data reference is at +0, the page reference at +4, the key
// length at +8 and the key from +9. Item(3, 1) is 3 * 1601 + 5 = 4808.
std::size_t Item(int page, int item) {  // byte offset of an item in D.IDX
  return static_cast<std::size_t>(page) * kK + 5 + static_cast<std::size_t>(item - 1) * 21;
}

struct DamageCase {
  const char* name;
  std::function<void()> damage;  // runs in the test folder after MakeBase
  std::function<void()> run;
  const char* error;
  const char* file;
  // A page number for D.IDX, a record number for D.DAT; 0 means the header.
  int record;
};

class DamageTest : public EngineTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamageTest, EndsInItsFatalError) {
  const DamageCase& c = GetParam();
  MakeBase();
  INITKEYFILE();
  c.damage();
  const auto result = RunFatal(c.run);
  EXPECT_EQ(result.exit_code, 255);
  // The line end after the number is part of the match, so an expected record 1 can't be satisfied
  // by a logged 11.
  const std::string expected = std::string(c.error) + "\r\n\r\nFile: " + c.file +
                               "\r\nRecord: " + std::to_string(c.record) + "\r\n";
  EXPECT_NE(ErrorLog().find(expected), std::string::npos) << ErrorLog();
}

const char kIndexDamaged[] = "Error 1006: Index file is damaged";
const char kDataDamaged[] = "Error 1007: Data file is damaged";

void PatchIdx(const std::function<void(std::string&)>& edit) {
  Patch("D.IDX", edit);
}
void PatchDat(const std::function<void(std::string&)>& edit) {
  Patch("D.DAT", edit);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamageTest,
    ::testing::Values(
        DamageCase{"IndexFreeHeadOutsideFile",
                   [] {
                     // The header holds the free head at 0, the free count at 4 and the root at 8.
                     // A count of 1 claims a free page, and head 99 lies far past page 3, the last
                     // one.
                     PatchIdx([](std::string& b) {
                       SetI32(b, 0, 99);
                       SetI32(b, 4, 1);
                     });
                   },
                   [] { OpenAndRead(Key(1)); }, kIndexDamaged, "D.IDX", 0},
        DamageCase{"IndexFreeCountNegative",
                   [] { PatchIdx([](std::string& b) { SetI32(b, 4, -1); }); },
                   [] { OpenAndRead(Key(1)); }, kIndexDamaged, "D.IDX", 0},
        DamageCase{"RootOutsideFile", [] { PatchIdx([](std::string& b) { SetI32(b, 8, 50); }); },
                   [] { OpenAndRead(Key(1)); }, kIndexDamaged, "D.IDX", 0},
        DamageCase{"ItemCountAbove76", [] { PatchIdx([](std::string& b) { b[3 * kK] = 77; }); },
                   [] { OpenAndRead(Key(1)); }, kIndexDamaged, "D.IDX", 3},
        DamageCase{"ItemCountZero", [] { PatchIdx([](std::string& b) { b[1 * kK] = 0; }); },
                   [] { OpenAndRead(Key(5)); }, kIndexDamaged, "D.IDX", 1},
        DamageCase{"KeyLongerThanTheKeyLength",
                   [] { PatchIdx([](std::string& b) { b[Item(1, 1) + 8] = 13; }); },
                   [] { OpenAndRead(Key(5)); }, kIndexDamaged, "D.IDX", 1},
        DamageCase{"ChildOutsideFile",
                   [] { PatchIdx([](std::string& b) { SetI32(b, Item(3, 1) + 4, 9); }); },
                   [] { OpenAndRead(Key(50)); }, kIndexDamaged, "D.IDX", 3},
        DamageCase{"PageRefersToItself",
                   [] { PatchIdx([](std::string& b) { SetI32(b, 3 * kK + 1, 3); }); },
                   [] { OpenAndRead(Key(5)); }, kIndexDamaged, "D.IDX", 3},
        DamageCase{"CycleBetweenTwoPages",
                   [] {
                     // The root's backward reference leads to leaf 1, and now every way down from
                     // leaf 1 leads back to page 3. The key looked up, Key(5) + "A", is on neither
                     // page, so the search can't end on a match and has to follow a reference.
                     PatchIdx([](std::string& b) {
                       SetI32(b, 1 * kK + 1, 3);
                       for (int i = 1; i <= 38; ++i) {
                         SetI32(b, Item(1, i) + 4, 3);
                       }
                     });
                   },
                   [] { OpenAndRead(Key(5) + "A"); }, kIndexDamaged, "D.IDX", 3},
        DamageCase{"DataReferenceZero",
                   [] { PatchIdx([](std::string& b) { SetI32(b, Item(1, 1), 0); }); },
                   [] { OpenAndRead(Key(0)); }, kIndexDamaged, "D.IDX", 1},
        DamageCase{"DataReferenceOutsideDataFile",
                   [] { std::filesystem::resize_file("D.DAT", 50 * kDat); },
                   // The open finds the first entry past the end: key 49.
                   [] { OpenAndRead(Key(80)); }, kDataDamaged, "D.DAT", 50},
        DamageCase{"DataFreeHeadOutsideFile",
                   [] {
                     PatchDat([](std::string& b) {
                       SetI32(b, 0, 500);
                       SetI32(b, 4, 1);
                     });
                   },
                   [] { OpenAndRead(Key(1)); }, kDataDamaged, "D.DAT", 0},
        DamageCase{"DataFreeLinkOutsideFile",
                   [] {
                     Delete({10, 20});
                     // Record 21 is the head, so the very next insert takes it and meets the link
                     // to 1000. The report names the record holding the bad link, not its target.
                     PatchDat([](std::string& b) { SetI32(b, 21 * kDat, 1000); });
                   },
                   [] { OpenAndInsert({200}); }, kDataDamaged, "D.DAT", 21},
        DamageCase{"DataFreeListCycle",
                   [] {
                     Delete({10, 20});  // 21 -> 11 -> end
                     // Record 11 was the end of the list; linking it to 21 closes the loop.
                     PatchDat([](std::string& b) { SetI32(b, 11 * kDat, 21); });
                   },
                   [] {
                     // Two inserts are needed: the first takes 21, whose link is still good, and
                     // only the second gets to 11.
                     OpenAndInsert({200, 201});
                   },
                   kDataDamaged, "D.DAT", 11},
        DamageCase{"IndexFreeLinkOutsideFile",
                   [] {
                     // The base has pages 0 to 3, so the appended page becomes page 4. The header
                     // names it as the single free page, which makes the head valid and leaves
                     // only its link, 777, out of range.
                     PatchIdx([](std::string& b) {
                       SetI32(b, 0, 4);
                       SetI32(b, 4, 1);
                       std::string page(kK, '\0');
                       SetI32(page, 0, 777);
                       b += page;
                     });
                   },
                   // Leaf 2 fills up to 76; the next key splits it and takes a page.
                   [] {
                     std::vector<int> keys;
                     // Leaf 2 starts with 61 keys, so 100 to 114 bring it to 76 and 115 forces the
                     // split that takes page 4.
                     for (int i = 100; i <= 116; ++i) {
                       keys.push_back(i);
                     }
                     OpenAndInsert(keys);
                   },
                   kIndexDamaged, "D.IDX", 4}),
    [](const auto& info) { return std::string(info.param.name); });

// A hand-made index: a chain of `levels` pages, page k over page k + 1
// through every reference, each holding `items` keys.
void MakeChain(int levels, int items, int leaf_items) {
  // The root is page 1 and pages are appended in order, so a page's number is also its level in
  // the chain.
  std::string file = HeaderBytes(kK, -1, 0, 1);
  for (int k = 1; k <= levels; ++k) {
    PageSpec p;
    const bool leaf = k == levels;
    const int n = leaf ? leaf_items : items;
    p.keys = KeyRange(0, n);
    for (int i = 0; i < n; ++i) {
      p.datarefs.push_back(i + 1);
      p.pagerefs.push_back(leaf ? 0 : k + 1);
    }
    // With the backward reference and all item references naming the same child, any key not found
    // on the way passes through every level. The pages repeat the same keys, so this is a shape
    // for testing depth, not a properly ordered tree.
    p.bckw = leaf ? 0 : k + 1;
    file += PageBytes(12, p);
  }
  testing_support::WriteFile("H.IDX", file);
}

class HeightTest : public EngineTest {};

TEST_F(HeightTest, TreeDeeperThanTheLimitIsDamaged) {
  // One key per page is enough here, as only the depth matters. Since page numbers equal levels,
  // the expected record 9 is the page on the ninth level.
  MakeChain(MAXHEIGHT + 1, 1, 1);
  const auto result = RunFatal([] {
    INDEXFILE idx;
    OpenIndex(idx, FILENAME("H.IDX"), 12, NODUPLICATES);
    AnyKey key("A");
    std::int32_t ref = 0;
    FindKey(idx, ref, key);
  });
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_NE(
      ErrorLog().find("Error 1006: Index file is damaged\r\n\r\nFile: H.IDX\r\nRecord: 9\r\n"),
      std::string::npos)
      << ErrorLog();
}

TEST_F(HeightTest, RootSplitPastTheLimitIsRefusedBeforeAnythingChanges) {
  // Every page is full, so a new key would split the leaf and then each parent in turn up to the
  // root, which would need one more level than allowed.
  MakeChain(MAXHEIGHT, 76, 76);
  const std::string before = testing_support::ReadFile(Path("H.IDX"));
  // Declared outside the lambda so that its fields can still be checked after the fatal end.
  INDEXFILE idx;
  const auto result = RunFatal([&] {
    OpenIndex(idx, FILENAME("H.IDX"), 12, NODUPLICATES);
    AnyKey key("ZZZ");
    std::int32_t ref = 5;
    AddKey(idx, ref, key);
  });
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_NE(ErrorLog().find("Error 1008: Index tree has reached its height limit\r\n\r\n"
                            "File: H.IDX\r\nRecord: 1\r\n"),
            std::string::npos)
      << ErrorLog();
  EXPECT_EQ(idx.RR, 1);
  // The header page plus MAXHEIGHT chain pages: no page was added for a split.
  EXPECT_EQ(idx.DATAF.NUMREC, MAXHEIGHT + 1);
  // Page stack slots count from 1. None may be marked as changed, or a half-done split could still
  // be written out later.
  for (int i = 1; i <= PAGESTACKSIZE; ++i) {
    EXPECT_FALSE(DefaultEngine().KFPAGESTK[i].UPDATED) << i;
  }
  EXPECT_EQ(testing_support::ReadFile(Path("H.IDX")), before);
}

TEST_F(HeightTest, TreeAtTheLimitStillTakesKeysThatNeedNoNewLevel) {
  // The leaf has one slot left, so the new key becomes its 76th item and no split starts, although
  // all pages above are full.
  MakeChain(MAXHEIGHT, 76, 75);
  INDEXFILE idx;
  OpenIndex(idx, FILENAME("H.IDX"), 12, NODUPLICATES);
  AnyKey key("ZZZ");
  std::int32_t ref = 5;
  AddKey(idx, ref, key);
  EXPECT_TRUE(DefaultEngine().OK);
  // Page MAXHEIGHT is the leaf, and "ZZZ" sorts after the generated keys, so it has to be the last
  // one there.
  EXPECT_EQ(CachedPage(idx, MAXHEIGHT).keys.back(), "ZZZ");
  CloseIndex(idx);
}

}  // namespace
}  // namespace keyfile::testing_engine
