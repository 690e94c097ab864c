// The B-tree algorithms by exact page contents: splits, sharing and merging,
// growth past two levels, and the search and walk operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "keyfile/btree.h"
#include "keyfile/index_file.h"
#include "keyfile/tests/engine_fixture.h"

namespace keyfile::testing_engine {
namespace {

class BTreeTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    MakeIndex(idx_, FILENAME("T.IDX"), 12, NODUPLICATES);
  }
  void TearDown() override {
    CloseIndex(idx_);
    EngineTest::TearDown();
  }
  void Add(const std::string& k, std::int32_t ref) {
    AnyKey key(k);
    AddKey(idx_, ref, key);
  }
  void Add(int i) { Add(Key(i), i + 1); }
  bool Delete(const std::string& k) {
    AnyKey key(k);
    std::int32_t ref = 0;
    DeleteKey(idx_, ref, key);
    return DefaultEngine().OK;
  }
  std::vector<std::string> Walk() {
    std::vector<std::string> keys;
    CLEARKEY(idx_);
    for (;;) {
      AnyKey key;
      std::int32_t ref = 0;
      NextKey(idx_, ref, key);
      if (!DefaultEngine().OK) {
        break;
      }
      keys.push_back(key.str());
    }
    return keys;
  }
  // Depth of the leftmost leaf and the item counts of every page by level.
  std::vector<std::vector<int>> Levels() {
    std::vector<std::vector<int>> levels;
    std::vector<std::int32_t> row = {idx_.RR};
    while (!row.empty() && row[0] != 0) {
      std::vector<int> counts;
      std::vector<std::int32_t> next;
      for (std::int32_t r : row) {
        const PageSpec p = CachedPage(idx_, r);
        counts.push_back(static_cast<int>(p.keys.size()));
        if (p.bckw != 0) {
          next.push_back(p.bckw);
        }
        for (std::int32_t c : p.pagerefs) {
          if (c != 0) {
            next.push_back(c);
          }
        }
      }
      levels.push_back(counts);
      row = next;
    }
    return levels;
  }

  INDEXFILE idx_;
};

TEST_F(BTreeTest, FirstEntryMakesAOneItemRootLeaf) {
  Add("FIRST", 5);
  EXPECT_TRUE(DefaultEngine().OK);
  EXPECT_EQ(idx_.RR, 1);
  const PageSpec root = CachedPage(idx_, 1);
  EXPECT_EQ(root.bckw, 0);
  EXPECT_EQ(root.keys, (std::vector<std::string>{"FIRST"}));
  EXPECT_EQ(root.datarefs, (std::vector<std::int32_t>{5}));

  // An existing key: refused, the caller's key cut, the position cleared.
  AnyKey again("FIRST-AND-MORE-THAN-TWELVE");
  std::int32_t ref = 9;
  AnyKey probe("FIRST");
  FindKey(idx_, ref, probe);
  ASSERT_EQ(idx_.PP, 1);
  AnyKey dup("FIRST");
  AddKey(idx_, ref, dup);
  EXPECT_FALSE(DefaultEngine().OK);
  EXPECT_EQ(idx_.PP, 0);
  ref = 9;
  AddKey(idx_, ref, again);
  EXPECT_TRUE(DefaultEngine().OK);
  EXPECT_EQ(again.str(), "FIRST-AND-MO");
  AnyKey longer("FIRST-AND-MORE-XYZ");
  FindKey(idx_, ref, longer);
  EXPECT_TRUE(DefaultEngine().OK);
  EXPECT_EQ(ref, 9);
}

// A full leaf of the even keys 2..152 receives one more key; R items order
// before it.
struct SplitCase {
  const char* name;
  int newkey;
  int R;
};

class SplitTest : public BTreeTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SplitTest, FullPageSplitsIntoHalvesOf38AndPassesThe39thUp) {
  std::vector<int> all;
  for (int i = 2; i <= 152; i += 2) {
    Add(i);
    all.push_back(i);
  }
  ASSERT_EQ(CachedPage(idx_, 1).keys.size(), 76u);
  const SplitCase& c = GetParam();
  ASSERT_EQ(std::count_if(all.begin(), all.end(), [&](int k) { return k < c.newkey; }), c.R);
  Add(c.newkey);
  ASSERT_TRUE(DefaultEngine().OK);
  all.push_back(c.newkey);
  std::sort(all.begin(), all.end());

  std::vector<std::string> left, right;
  for (int i = 0; i < 38; ++i) {
    left.push_back(Key(all[static_cast<std::size_t>(i)]));
  }
  for (int i = 39; i < 77; ++i) {
    right.push_back(Key(all[static_cast<std::size_t>(i)]));
  }
  const int middle = all[38];

  // The page that split keeps its number and lower half; the new right page
  // is page 2 and the new root page 3.
  EXPECT_EQ(idx_.RR, 3);
  const PageSpec root = CachedPage(idx_, 3);
  EXPECT_EQ(root.bckw, 1);
  EXPECT_EQ(root.keys, (std::vector<std::string>{Key(middle)}));
  EXPECT_EQ(root.datarefs, (std::vector<std::int32_t>{middle + 1}));
  EXPECT_EQ(root.pagerefs, (std::vector<std::int32_t>{2}));
  const PageSpec p1 = CachedPage(idx_, 1);
  const PageSpec p2 = CachedPage(idx_, 2);
  EXPECT_EQ(p1.keys, left);
  EXPECT_EQ(p2.keys, right);
  EXPECT_EQ(p1.bckw, 0);
  EXPECT_EQ(p2.bckw, 0);
  for (std::size_t i = 0; i < 38; ++i) {
    EXPECT_EQ(p1.datarefs[i], std::stoi(p1.keys[i].substr(1)) + 1);
    EXPECT_EQ(p2.datarefs[i], std::stoi(p2.keys[i].substr(1)) + 1);
  }
  // The same on disk after a flush.
  FlushIndex(idx_);
  EXPECT_EQ(DiskPage(Path("T.IDX"), 12, 1).keys, left);
  EXPECT_EQ(DiskPage(Path("T.IDX"), 12, 2).keys, right);
  EXPECT_EQ(DiskPage(Path("T.IDX"), 12, 3).keys, (std::vector<std::string>{Key(middle)}));
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitTest,
                         ::testing::Values(SplitCase{"NewKeyFirst", 1, 0},
                                           SplitCase{"RBelow38", 51, 25}, SplitCase{"R37", 75, 37},
                                           SplitCase{"NewKeyIsTheMiddle", 77, 38},
                                           SplitCase{"R39", 79, 39}, SplitCase{"RAbove38", 121, 60},
                                           SplitCase{"NewKeyLast", 153, 76}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BTreeTest, AscendingKeysLeaveHalfFullPagesAndGrowPastTwoLevels) {
  // 3041 ascending keys fill a two-level tree whose root then splits: the
  // tree needs a third level.
  const int n = 3041;
  for (int i = 0; i < n; ++i) {
    Add(i);
    ASSERT_TRUE(DefaultEngine().OK) << i;
  }
  const auto levels = Levels();
  ASSERT_EQ(levels.size(), 3u);
  EXPECT_EQ(levels[0], (std::vector<int>{1}));
  for (const auto& level : levels) {
    for (std::size_t i = 0; i + 1 < level.size(); ++i) {
      EXPECT_EQ(level[i], 38) << i;
    }
  }
  EXPECT_EQ(Walk().size(), static_cast<std::size_t>(n));
  EXPECT_EQ(Walk(), KeyRange(0, n));
  for (int i = 0; i < n; i += 97) {
    AnyKey key(Key(i));
    std::int32_t ref = 0;
    FindKey(idx_, ref, key);
    EXPECT_TRUE(DefaultEngine().OK);
    EXPECT_EQ(ref, i + 1);
  }
  // And back down to nothing, the root freed at the end.
  for (int i = 0; i < n; ++i) {
    ASSERT_TRUE(Delete(Key((i * 7) % n))) << i;
  }
  EXPECT_EQ(idx_.RR, 0);
  EXPECT_TRUE(Walk().empty());
}

// Leaves under a two-item root, built page by page: counts[i] keys each,
// with a separator key after every leaf but the last.
struct Tree {
  std::vector<std::int32_t> leaves;
  std::vector<std::vector<std::string>> keys;
  std::vector<std::string> separators;
  std::int32_t root = 0;
};

Tree BuildTree(INDEXFILE& idx, const std::vector<int>& counts) {
  Tree t;
  int next = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    t.keys.push_back(KeyRange(next, next + counts[i]));
    next += counts[i];
    t.leaves.push_back(NewPage(idx, t.keys.back()));
    if (i + 1 < counts.size()) {
      t.separators.push_back(Key(next++));
    }
  }
  std::vector<std::int32_t> refs(t.leaves.begin() + 1, t.leaves.end());
  t.root = NewPage(idx, t.separators, t.leaves[0], refs);
  idx.RR = t.root;
  return t;
}

struct ShareCase {
  int n;           // items in the sibling
  bool from_left;  // the short page is the rightmost child
};

class ShareTest : public BTreeTest, public ::testing::WithParamInterface<ShareCase> {};

TEST_P(ShareTest, ShortLeafIsRefilledFromOneSiblingOrMerged) {
  const ShareCase& c = GetParam();
  // Three leaves; the short one is leaf 0 (its right sibling leaf 1 holds n)
  // or leaf 2 (its left sibling leaf 1 holds n).
  Tree t = BuildTree(idx_, {38, c.n, 38});
  const std::size_t q = c.from_left ? 2 : 0;
  const std::size_t sep = c.from_left ? 1 : 0;
  const std::string victim = t.keys[q][5];
  ASSERT_TRUE(Delete(victim));

  // The items of the two pages and their separator, in order, without the
  // deleted one.
  std::vector<std::string> pool;
  const auto& lo = c.from_left ? t.keys[1] : t.keys[0];
  const auto& hi = c.from_left ? t.keys[2] : t.keys[1];
  pool.insert(pool.end(), lo.begin(), lo.end());
  pool.push_back(t.separators[sep]);
  pool.insert(pool.end(), hi.begin(), hi.end());
  pool.erase(std::find(pool.begin(), pool.end(), victim));
  ASSERT_EQ(pool.size(), static_cast<std::size_t>(38 + c.n));

  const std::int32_t lo_page = c.from_left ? t.leaves[1] : t.leaves[0];
  const std::int32_t hi_page = c.from_left ? t.leaves[2] : t.leaves[1];
  const PageSpec root = CachedPage(idx_, t.root);
  const int K = (c.n - 37) / 2;
  if (K == 0) {
    // Merged into the left page of the pair; the right page is freed.
    EXPECT_EQ(CachedPage(idx_, lo_page).keys, pool);
    EXPECT_EQ(idx_.DATAF.FIRSTFREE, hi_page);
    EXPECT_EQ(idx_.DATAF.NUMBERFREE, 1);
    EXPECT_EQ(root.keys.size(), 1u);
  } else {
    // The short page takes the smaller half when the count is odd.
    const std::size_t lo_count = c.from_left ? static_cast<std::size_t>(c.n - K) : 37u + K;
    const std::vector<std::string> lo_keys(pool.begin(),
                                           pool.begin() + static_cast<long>(lo_count));
    const std::vector<std::string> hi_keys(pool.begin() + static_cast<long>(lo_count) + 1,
                                           pool.end());
    EXPECT_EQ(CachedPage(idx_, lo_page).keys, lo_keys);
    EXPECT_EQ(CachedPage(idx_, hi_page).keys, hi_keys);
    EXPECT_EQ(root.keys[sep], pool[lo_count]);
    EXPECT_EQ(root.pagerefs[sep], hi_page);
    EXPECT_EQ(idx_.DATAF.NUMBERFREE, 0);
    EXPECT_EQ(hi_keys.size() + lo_keys.size(), pool.size() - 1);
    EXPECT_EQ(std::min(lo_keys.size(), hi_keys.size()), static_cast<std::size_t>(37 + K));
  }
  // The untouched third leaf and the rest of the root stay as they were.
  const std::size_t other = c.from_left ? 0 : 2;
  EXPECT_EQ(CachedPage(idx_, t.leaves[other]).keys, t.keys[other]);
  EXPECT_EQ(root.bckw, t.leaves[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShareTest,
    ::testing::Values(ShareCase{38, false}, ShareCase{39, false}, ShareCase{40, false},
                      ShareCase{41, false}, ShareCase{57, false}, ShareCase{75, false},
                      ShareCase{76, false}, ShareCase{38, true}, ShareCase{39, true},
                      ShareCase{40, true}, ShareCase{41, true}, ShareCase{57, true},
                      ShareCase{75, true}, ShareCase{76, true}),
    [](const auto& info) {
      return std::string(info.param.from_left ? "Left" : "Right") + std::to_string(info.param.n);
    });

TEST_F(BTreeTest, MergingTheOnlyTwoLeavesFreesTheRoot) {
  for (int victim : {0, 38, 76}) {
    INITKEYFILE();
    MakeIndex(idx_, FILENAME("T.IDX"), 12, NODUPLICATES);
    Tree t = BuildTree(idx_, {38, 38});
    ASSERT_TRUE(Delete(Key(victim)));
    // The merged leaf, page 1, is the root; the other leaf and the old root
    // are on the free list, the root freed last.
    EXPECT_EQ(idx_.RR, t.leaves[0]);
    EXPECT_EQ(CachedPage(idx_, t.leaves[0]).keys.size(), 76u);
    EXPECT_EQ(idx_.DATAF.FIRSTFREE, t.root);
    EXPECT_EQ(idx_.DATAF.NUMBERFREE, 2);
    std::vector<std::string> expected = KeyRange(0, 77);
    expected.erase(expected.begin() + victim);
    EXPECT_EQ(Walk(), expected);
  }
}

TEST_F(BTreeTest, DeletingAnInnerEntryTakesItsPredecessor) {
  Tree t = BuildTree(idx_, {40, 40, 40});
  const std::string separator = t.separators[0];  // K0040
  ASSERT_TRUE(Delete(separator));
  const PageSpec root = CachedPage(idx_, t.root);
  EXPECT_EQ(root.keys[0], Key(39));
  EXPECT_EQ(root.pagerefs[0], t.leaves[1]);
  EXPECT_EQ(CachedPage(idx_, t.leaves[0]).keys, KeyRange(0, 39));
  std::vector<std::string> expected = KeyRange(0, 122);
  expected.erase(expected.begin() + 40);
  EXPECT_EQ(Walk(), expected);

  // Absent keys change nothing and leave the data reference alone.
  AnyKey absent("K0040");
  std::int32_t ref = 1234;
  DeleteKey(idx_, ref, absent);
  EXPECT_FALSE(DefaultEngine().OK);
  EXPECT_EQ(ref, 1234);
  EXPECT_EQ(Walk().size(), expected.size());
}

TEST_F(BTreeTest, DeletingTheOnlyEntryEmptiesTheIndex) {
  Add("ONLY", 3);
  ASSERT_TRUE(Delete("ONLY"));
  EXPECT_EQ(idx_.RR, 0);
  EXPECT_EQ(idx_.DATAF.FIRSTFREE, 1);
  Add("AGAIN", 4);
  EXPECT_EQ(idx_.RR, 1);  // the freed page is reused
}

TEST_F(BTreeTest, SearchAndWalkFollowTheEntryOrder) {
  // Empty index: nothing found, variables untouched.
  AnyKey key("X");
  std::int32_t ref = 77;
  NextKey(idx_, ref, key);
  EXPECT_FALSE(DefaultEngine().OK);
  SearchKey(idx_, ref, key);
  EXPECT_FALSE(DefaultEngine().OK);
  FindKey(idx_, ref, key);
  EXPECT_FALSE(DefaultEngine().OK);
  EXPECT_EQ(ref, 77);
  EXPECT_EQ(key.str(), "X");

  Tree t = BuildTree(idx_, {38, 38, 38});
  // An entry in the root: the walk continues in the leaf to its right.
  key = t.separators[0];
  FindKey(idx_, ref, key);
  ASSERT_TRUE(DefaultEngine().OK);
  NextKey(idx_, ref, key);
  EXPECT_EQ(key.str(), t.keys[1][0]);
  // A missing key: the next call yields the smallest greater entry.
  key = "K0038A";
  FindKey(idx_, ref, key);
  EXPECT_FALSE(DefaultEngine().OK);
  NextKey(idx_, ref, key);
  EXPECT_EQ(key.str(), t.keys[1][0]);
  // SearchKey hands back the first key not less than the one given.
  key = "K00";
  SearchKey(idx_, ref, key);
  EXPECT_TRUE(DefaultEngine().OK);
  EXPECT_EQ(key.str(), "K0000");
  EXPECT_EQ(ref, 1);
  key = "ZZZ";
  SearchKey(idx_, ref, key);
  EXPECT_FALSE(DefaultEngine().OK);
  EXPECT_EQ(key.str(), "ZZZ");
  EXPECT_EQ(idx_.PP, 0);
  // A full walk, then false once, then the first entry again.
  EXPECT_EQ(Walk(), KeyRange(0, 116));
  NextKey(idx_, ref, key);
  EXPECT_EQ(key.str(), "K0000");
}

TEST_F(BTreeTest, DuplicatesAreOrderedByDataReference) {
  MakeIndex(idx_, FILENAME("D.IDX"), 12, DUPLICATES);
  Add("W", 1);
  for (std::int32_t r : {7, 3, 12}) {
    Add("X", r);
  }
  Add("X", 7);
  EXPECT_FALSE(DefaultEngine().OK);  // same key and reference
  Add("Y", 2);

  AnyKey key("X");
  std::int32_t ref = 0;
  FindKey(idx_, ref, key);
  EXPECT_TRUE(DefaultEngine().OK);
  EXPECT_EQ(ref, 3);
  NextKey(idx_, ref, key);
  EXPECT_EQ(ref, 7);
  NextKey(idx_, ref, key);
  EXPECT_EQ(ref, 12);
  // A miss still hands back the next greater entry.
  key = "WA";
  FindKey(idx_, ref, key);
  EXPECT_FALSE(DefaultEngine().OK);
  EXPECT_EQ(key.str(), "X");
  EXPECT_EQ(ref, 3);

  // Deletion picks the entry by its data reference.
  key = "X";
  ref = 5;
  DeleteKey(idx_, ref, key);
  EXPECT_FALSE(DefaultEngine().OK);
  key = "X";
  ref = 7;
  DeleteKey(idx_, ref, key);
  EXPECT_TRUE(DefaultEngine().OK);
  const PageSpec root = CachedPage(idx_, idx_.RR);
  EXPECT_EQ(root.keys, (std::vector<std::string>{"W", "X", "X", "Y"}));
  EXPECT_EQ(root.datarefs, (std::vector<std::int32_t>{1, 3, 12, 2}));
}

TEST_F(BTreeTest, KeysCompareAsUnsignedBytes) {
  for (const char* k : {"a", "Z", "AB", "ABC", " 1", "\xE9"}) {
    Add(k, 1);
  }
  EXPECT_EQ(Walk(), (std::vector<std::string>{" 1", "AB", "ABC", "Z", "a", "\xE9"}));
}

// An insert right after a search that missed its key goes where the search
// ended instead of searching again: the tree must come out byte for byte as
// the full search builds it, also when the tree changed in between.
TEST_F(BTreeTest, InsertAfterAMissBuildsTheTreeTheFullSearchBuilds) {
  INDEXFILE after_miss;
  INDEXFILE searched;
  MakeIndex(after_miss, FILENAME("A.IDX"), 12, NODUPLICATES);
  MakeIndex(searched, FILENAME("B.IDX"), 12, NODUPLICATES);
  std::vector<int> order(4000);
  for (int i = 0; i < 4000; ++i) {
    order[static_cast<std::size_t>(i)] = (i * 761) % 4000;  // 761 is prime to 4000
  }
  const auto find = [](INDEXFILE& idx, const std::string& k) {
    AnyKey key(k);
    std::int32_t ref = 0;
    FindKey(idx, ref, key);
    return DefaultEngine().OK;
  };
  const auto add = [](INDEXFILE& idx, const std::string& k, std::int32_t ref) {
    AnyKey key(k);
    AddKey(idx, ref, key);
    return DefaultEngine().OK;
  };
  const auto remove = [](INDEXFILE& idx, const std::string& k) {
    AnyKey key(k);
    std::int32_t ref = 0;
    DeleteKey(idx, ref, key);
  };
  std::vector<std::string> kept;
  for (std::size_t n = 0; n < order.size(); ++n) {
    const std::string k = Key(order[n]);
    const auto ref = static_cast<std::int32_t>(n + 1);
    ASSERT_FALSE(find(after_miss, k));
    // Now and then the tree changes between the miss and the insert.
    if (n % 7 == 3 && n + 1 < order.size()) {
      const std::string other = Key(order[n + 1]) + "X";
      ASSERT_TRUE(add(after_miss, other, ref + 100000));
      ASSERT_TRUE(add(searched, other, ref + 100000));
    } else if (n % 11 == 5 && !kept.empty()) {
      remove(after_miss, kept.back());
      remove(searched, kept.back());
      kept.pop_back();
    }
    // The other index's last search was for another key.
    find(searched, Key(order[0]));
    ASSERT_TRUE(add(after_miss, k, ref));
    ASSERT_TRUE(add(searched, k, ref));
    kept.push_back(k);
  }
  // A key that is there is refused, with or without a search before.
  ASSERT_TRUE(find(after_miss, kept.front()));
  EXPECT_FALSE(add(after_miss, kept.front(), 1));
  CloseIndex(after_miss);
  CloseIndex(searched);
  const std::string a = testing_support::ReadFile("A.IDX");
  EXPECT_GT(a.size(), std::size_t{100000});
  EXPECT_TRUE(a == testing_support::ReadFile("B.IDX"));
}

}  // namespace
}  // namespace keyfile::testing_engine
