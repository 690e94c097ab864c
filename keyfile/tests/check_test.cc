// The structural checker on hand-built files: a small sound dataset, and
// damaged copies of it that must each be reported.
#include "keyfile/check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "testing/test_support.h"

namespace keyfile {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kKeyl = 3;
constexpr std::size_t kSlot = kKeyl + 9;
constexpr std::size_t kK = kSlot * 76 + 5;  // 917 bytes per index record
constexpr std::size_t kRecLen = 20;

void Put32(Bytes& b, std::size_t at, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) {
    b[at + i] = static_cast<std::uint8_t>(u >> (8 * i));
  }
}

void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

struct Item {
  std::int32_t dataref;
  std::int32_t child;
  std::string key;
};

std::size_t PageAt(int page) {
  return static_cast<std::size_t>(page) * kK;
}
std::size_t ItemAt(int page, int i) {
  return PageAt(page) + 5 + static_cast<std::size_t>(i - 1) * kSlot;
}

// An index file of `records` records, key length 3, all zero.
Bytes EmptyIndex(int records, std::int32_t firstfree, std::int32_t numberfree, std::int32_t root) {
  Bytes b(static_cast<std::size_t>(records) * kK, 0);
  Put32(b, 0, firstfree);
  Put32(b, 4, numberfree);
  Put32(b, 8, root);
  Put16(b, 12, static_cast<std::uint16_t>(kK));
  return b;
}

void SetPage(Bytes& b, int page, std::int32_t bckw, const std::vector<Item>& items) {
  b[PageAt(page)] = static_cast<std::uint8_t>(items.size());
  Put32(b, PageAt(page) + 1, bckw);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::size_t at = ItemAt(page, static_cast<int>(i) + 1);
    Put32(b, at, items[i].dataref);
    Put32(b, at + 4, items[i].child);
    b[at + 8] = static_cast<std::uint8_t>(items[i].key.size());
    for (std::size_t c = 0; c < items[i].key.size(); ++c) {
      b[at + 9 + c] = static_cast<std::uint8_t>(items[i].key[c]);
    }
  }
}

std::vector<Item> Leaf(char letter, std::int32_t first_ref, int n) {
  std::vector<Item> items;
  for (int i = 0; i < n; ++i) {
    std::string key(1, letter);
    key += static_cast<char>('0' + i / 10);
    key += static_cast<char>('0' + i % 10);
    items.push_back({first_ref + i, 0, key});
  }
  return items;
}

// A data file of `records` records of 20 bytes, with the given free list head.
Bytes DataFile(int records, std::int32_t firstfree, std::int32_t numberfree) {
  Bytes b(static_cast<std::size_t>(records) * kRecLen, 'x');
  Put32(b, 0, firstfree);
  Put32(b, 4, numberfree);
  Put32(b, 8, 0);
  Put16(b, 12, kRecLen);
  for (std::size_t i = 14; i < kRecLen; ++i) {
    b[i] = 0;
  }
  return b;
}

// The sound fixture: a root with one item (B00, record 39) over two leaves of
// 38 keys (A00..A37 -> records 1..38, C00..C37 -> 40..77); index page 4 and
// data record 78 are free.
struct Fixture {
  Bytes index;
  Bytes data;
  Fixture() {
    index = EmptyIndex(5, 4, 1, 1);
    SetPage(index, 1, 2, {{39, 3, "B00"}});
    SetPage(index, 2, 0, Leaf('A', 1, 38));
    SetPage(index, 3, 0, Leaf('C', 40, 38));
    Put32(index, PageAt(4), -1);
    data = DataFile(79, 78, 1);
    Put32(data, 78 * kRecLen, -1);
  }
};

class CheckTest : public ::testing::Test {
 protected:
  CheckResult Check(const Bytes& index, const Bytes& data, bool duplicates = false) {
    testing_support::WriteFile(idx_, std::string(index.begin(), index.end()));
    testing_support::WriteFile(dat_, std::string(data.begin(), data.end()));
    CheckOptions options;
    options.keyl = kKeyl;
    options.reclen = kRecLen;
    options.duplicates = duplicates;
    return CheckDataset(dat_, idx_, options);
  }
  testing_support::TempDir dir_;
  const std::string idx_ = dir_.File("T.IDX");
  const std::string dat_ = dir_.File("T.DAT");
};

TEST_F(CheckTest, SoundFixtureIsSoundAndCounted) {
  const Fixture f;
  const CheckResult r = Check(f.index, f.data);
  EXPECT_TRUE(r.sound()) << r.Describe();
  EXPECT_EQ(r.keys, 77);
  EXPECT_EQ(r.height, 2);
  EXPECT_EQ(r.pages, 3);
  EXPECT_EQ(r.free_pages, 1);
  EXPECT_EQ(r.index_records, 5);
  EXPECT_EQ(r.data_records, 79);
  EXPECT_EQ(r.free_records, 1);

  // The key length can also be taken from the stored record size.
  CheckOptions derive;
  const CheckResult d = CheckDataset(dat_, idx_, derive);
  EXPECT_TRUE(d.sound()) << d.Describe();
  EXPECT_EQ(d.keys, 77);
}

TEST_F(CheckTest, EmptyFilesAreSound) {
  const CheckResult r = Check(EmptyIndex(1, -1, 0, 0), DataFile(1, -1, 0));
  EXPECT_TRUE(r.sound()) << r.Describe();
  EXPECT_EQ(r.keys, 0);
  EXPECT_EQ(r.height, 0);
  EXPECT_EQ(r.pages, 0);
}

struct Damage {
  const char* name;
  std::function<void(Fixture&)> apply;
  const char* expected;  // a piece of the problem line
};

TEST_F(CheckTest, EachDamageIsReportedByName) {
  const std::vector<Damage> cases = {
      {"count above 76", [](Fixture& f) { f.index[PageAt(2)] = 200; }, "200 items, more than 76"},
      {"short leaf", [](Fixture& f) { f.index[PageAt(3)] = 37; },
       "index page 3: 37 items, fewer than 38"},
      {"empty root", [](Fixture& f) { f.index[PageAt(1)] = 0; }, "index page 1: holds no items"},
      {"key too long", [](Fixture& f) { f.index[ItemAt(2, 5) + 8] = 9; },
       "index page 2 item 5: key length 9, more than 3"},
      {"keys swapped in a leaf", [](Fixture& f) { f.index[ItemAt(2, 10) + 10] = '9'; },
       "key \"A10\" does not follow \"A99\""},
      {"separator above right leaf", [](Fixture& f) { f.index[ItemAt(1, 1) + 9] = 'Z'; },
       "key \"C00\" does not follow \"Z00\""},
      {"child outside the file", [](Fixture& f) { Put32(f.index, PageAt(1) + 1, 999); },
       "child reference 999 outside the file"},
      {"child reached twice", [](Fixture& f) { Put32(f.index, ItemAt(1, 1) + 4, 2); },
       "index page 2: reached twice"},
      {"inner item without subtree", [](Fixture& f) { Put32(f.index, ItemAt(1, 1) + 4, 0); },
       "inner item without a subtree"},
      {"leaf item with subtree", [](Fixture& f) { Put32(f.index, ItemAt(3, 7) + 4, 4); },
       "index page 3 item 7: leaf item refers to page 4"},
      {"root outside the file", [](Fixture& f) { Put32(f.index, 8, 77); },
       "root page 77 outside the file"},
      {"free-list cycle", [](Fixture& f) { Put32(f.index, PageAt(4), 4); }, "loops back to page 4"},
      {"free-list link outside", [](Fixture& f) { Put32(f.index, PageAt(4), 500); },
       "free-list link 500 outside the file"},
      {"live page on the free list", [](Fixture& f) { Put32(f.index, 0, 2); },
       "index page 2: both live and on the free list"},
      {"free count wrong", [](Fixture& f) { Put32(f.index, 4, 3); },
       "3 free pages recorded, 1 on the free list"},
      {"page neither live nor free", [](Fixture& f) { f.index.resize(f.index.size() + kK, 0); },
       "3 live pages + 1 free pages + header != 6 records"},
      {"record size of another key length", [](Fixture& f) { Put16(f.index, 12, 1601); },
       "record size 1601, key length 3 needs 917"},
      {"index shorter than its header", [](Fixture& f) { f.index.resize(100); },
       "shorter than its header record of 917"},
      {"partial page at the end", [](Fixture& f) { f.index.resize(f.index.size() + 10, 0); },
       "10 bytes of a partial record"},
      {"data reference outside", [](Fixture& f) { Put32(f.index, ItemAt(2, 3), 5000); },
       "data reference 5000 outside the data file"},
      {"data reference not positive", [](Fixture& f) { Put32(f.index, ItemAt(2, 3), 0); },
       "index page 2 item 3: data reference 0"},
      {"data reference freed", [](Fixture& f) { Put32(f.index, ItemAt(3, 1), 78); },
       "data record 78 is on the free list"},
      {"data reference twice", [](Fixture& f) { Put32(f.index, ItemAt(3, 1), 1); },
       "data record 1 referenced again"},
      {"data free-list cycle", [](Fixture& f) { Put32(f.data, 78 * kRecLen, 78); },
       "free list loops back to record 78"},
      {"data free count wrong", [](Fixture& f) { Put32(f.data, 4, 0); },
       "0 free records recorded, 1 on the free list"},
      {"data record size mismatch", [](Fixture& f) { Put16(f.data, 12, 13); },
       "record size 13, expected 20"},
      {"data spare field set", [](Fixture& f) { Put32(f.data, 8, 7); }, "spare field holds 7"},
      {"data record unaccounted", [](Fixture& f) { f.data.resize(f.data.size() + kRecLen, 0); },
       "77 records in use + 1 free + header != 80 records"},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    Fixture f;
    d.apply(f);
    const CheckResult r = Check(f.index, f.data);
    bool found = false;
    for (const std::string& p : r.problems) {
      found = found || p.find(d.expected) != std::string::npos;
    }
    EXPECT_TRUE(found) << "expected \"" << d.expected << "\" among:\n" << r.Describe();
  }
}

TEST_F(CheckTest, MissingFilesAreReportedNotFatal) {
  const CheckResult r = CheckDataset(dir_.File("NONE.DAT"), dir_.File("NONE.IDX"), {});
  ASSERT_EQ(r.problems.size(), 2u) << r.Describe();
  EXPECT_NE(r.problems[0].find("index file"), std::string::npos);
  EXPECT_NE(r.problems[0].find("cannot be opened"), std::string::npos);
  EXPECT_NE(r.problems[1].find("data file"), std::string::npos);
}

// Leaves at two depths: the root's left child is a leaf, its right child an
// inner page over two leaves.
TEST_F(CheckTest, LeavesAtDifferentDepths) {
  Bytes index = EmptyIndex(6, -1, 0, 1);
  SetPage(index, 1, 2, {{39, 3, "B00"}});
  SetPage(index, 2, 0, Leaf('A', 1, 38));
  SetPage(index, 3, 4, {{60, 5, "D00"}});
  SetPage(index, 4, 0, Leaf('C', 40, 20));
  SetPage(index, 5, 0, Leaf('E', 61, 17));
  const CheckResult r = Check(index, DataFile(78, -1, 0));
  bool found = false;
  for (const std::string& p : r.problems) {
    found = found || p.find("leaf at depth 3, other leaves at depth 2") != std::string::npos;
  }
  EXPECT_TRUE(found) << r.Describe();
  EXPECT_EQ(r.keys, 77);
}

// A chain of inner pages deeper than any search path: reported once at the
// limit, and nothing below it is followed.
TEST_F(CheckTest, TreeDeeperThanTheHeightLimit) {
  constexpr int kLevels = 12;
  Bytes index = EmptyIndex(2 * kLevels + 1, -1, 0, 1);
  std::int32_t ref = 1;
  for (int level = 0; level < kLevels; ++level) {
    const int inner = 1 + 2 * level;
    // Deeper levels hold the smaller keys, so that the order stays sound.
    const std::string key = {static_cast<char>('A' + kLevels - level), '0'};
    SetPage(index, inner, inner + 2, {{ref++, inner + 1, key}});
    // The leaf right of this level's item: keys above it.
    SetPage(index, inner + 1, 0, {{ref++, 0, key + "1"}});
  }
  const CheckResult r = Check(index, DataFile(2 * kLevels + 2, -1, 0), false);
  bool found = false;
  for (const std::string& p : r.problems) {
    found = found || p.find("deeper than the limit of 8") != std::string::npos;
  }
  EXPECT_TRUE(found) << r.Describe();
  EXPECT_LE(r.height, 9);
}

// Every change to a count, a reference, a link or a header field of the sound
// fixture leaves some page, record or entry unaccounted for, and is reported.
TEST_F(CheckTest, AnyChangeToAStructuralFieldIsReported) {
  struct Field {
    bool in_index;
    std::size_t at;
    int width;  // 1, 2 or 4 bytes
  };
  std::vector<Field> fields = {
      {true, 0, 4},  {true, 4, 4},  {true, 8, 4},  {true, 12, 2},  {true, PageAt(4), 4},
      {false, 0, 4}, {false, 4, 4}, {false, 8, 4}, {false, 12, 2}, {false, 78 * kRecLen, 4}};
  // Of the leaves, the ends and the middle items stand for all.
  const std::vector<std::vector<int>> items = {{}, {1}, {1, 2, 19, 37, 38}, {1, 2, 20, 37, 38}};
  for (int page = 1; page <= 3; ++page) {
    fields.push_back({true, PageAt(page), 1});
    fields.push_back({true, PageAt(page) + 1, 4});
    for (const int i : items[static_cast<std::size_t>(page)]) {
      fields.push_back({true, ItemAt(page, i), 4});
      fields.push_back({true, ItemAt(page, i) + 4, 4});
    }
  }
  const std::vector<std::int64_t> values = {0,  1,  2,   3,    4,     5,         37,
                                            38, 39, 76,  77,   78,    79,        255,
                                            -1, -2, 917, 1000, 65535, INT32_MIN, INT32_MAX};
  const Fixture sound;
  int tried = 0;
  for (const Field& field : fields) {
    for (const std::int64_t v : values) {
      Fixture f;
      Bytes& b = field.in_index ? f.index : f.data;
      if (field.width == 1) {
        if (v < 0 || v > 255) {
          continue;
        }
        b[field.at] = static_cast<std::uint8_t>(v);
      } else if (field.width == 2) {
        if (v < 0 || v > 65535) {
          continue;
        }
        Put16(b, field.at, static_cast<std::uint16_t>(v));
      } else {
        Put32(b, field.at, static_cast<std::int32_t>(v));
      }
      if (f.index == sound.index && f.data == sound.data) {
        continue;  // no change
      }
      ++tried;
      const CheckResult r = Check(f.index, f.data);
      EXPECT_FALSE(r.sound()) << (field.in_index ? "index" : "data") << " byte " << field.at
                              << " set to " << v;
    }
  }
  EXPECT_GT(tried, 700);
}

// Bytes that carry no meaning (item slots past the count, key bytes past the
// length, the rest of a freed page or record, header padding) may hold
// anything without a problem being reported.
TEST_F(CheckTest, MeaninglessBytesAreIgnored) {
  std::vector<std::pair<bool, std::size_t>> loose;  // (in index, offset)
  for (std::size_t i = 14; i < kK; ++i) {
    loose.push_back({true, i});
  }
  for (std::size_t i = PageAt(4) + 4; i < PageAt(5); ++i) {
    loose.push_back({true, i});
  }
  for (std::size_t i = ItemAt(1, 2); i < PageAt(2); ++i) {
    loose.push_back({true, i});
  }
  for (std::size_t i = ItemAt(2, 39); i < PageAt(3); ++i) {
    loose.push_back({true, i});
  }
  for (std::size_t i = ItemAt(3, 39); i < PageAt(4); ++i) {
    loose.push_back({true, i});
  }
  for (std::size_t i = 14; i < kRecLen; ++i) {
    loose.push_back({false, i});
  }
  for (std::size_t i = 78 * kRecLen + 4; i < 79 * kRecLen; ++i) {
    loose.push_back({false, i});
  }
  for (std::size_t i = kRecLen; i < 78 * kRecLen; ++i) {
    loose.push_back({false, i});
  }

  std::mt19937 rng(46);
  for (int round = 0; round < 200; ++round) {
    Fixture f;
    for (int n = 0; n < 64; ++n) {
      const auto& [in_index, at] = loose[rng() % loose.size()];
      (in_index ? f.index : f.data)[at] = static_cast<std::uint8_t>(rng());
    }
    const CheckResult r = Check(f.index, f.data);
    ASSERT_TRUE(r.sound()) << "round " << round << "\n" << r.Describe();
    ASSERT_EQ(r.keys, 77);
  }
}

// Arbitrary damage anywhere, truncation included, is examined without
// undefined behaviour (the suite also runs under the sanitizers) and the
// counts stay within what the file can hold.
TEST_F(CheckTest, RandomDamageStaysWithinTheFile) {
  std::mt19937 rng(1601);
  for (int round = 0; round < 400; ++round) {
    Fixture f;
    Bytes& b = rng() % 3 == 0 ? f.data : f.index;
    const int hits = 1 + static_cast<int>(rng() % 24);
    for (int n = 0; n < hits; ++n) {
      b[rng() % b.size()] = static_cast<std::uint8_t>(rng());
    }
    if (rng() % 8 == 0) {
      b.resize(rng() % b.size());
    }
    const CheckResult r = Check(f.index, f.data);
    const std::int64_t records = static_cast<std::int64_t>(f.index.size() / kK);
    EXPECT_LE(r.pages + r.free_pages, std::max<std::int64_t>(records - 1, 0));
    EXPECT_LE(r.keys, r.pages * 76);
    EXPECT_LE(r.height, 9);
    EXPECT_LE(r.problems.size(), 201u);
  }
}

// A dataset large enough that its data file is read in several parts: 5015
// keys over 66 leaves, filed in the index in an order unrelated to their
// records, and a free list running backwards through the whole file.
class LargeCheckTest : public ::testing::Test {
 protected:
  static constexpr int kLeaves = 66;
  static constexpr int kPerLeaf = 75;
  static constexpr int kKeys = kLeaves * (kPerLeaf + 1) - 1;
  static constexpr std::size_t kLen = 46;  // the largest record size

  // A record holds its key after a length byte, past the free-list link.
  static bool KeyOf(const std::uint8_t* record, std::string_view* key) {
    if (record[4] != kKeyl) {
      return false;
    }
    *key = std::string_view(reinterpret_cast<const char*>(record + 5), kKeyl);
    return true;
  }

  static std::string KeyNumber(int k) {
    return {static_cast<char>('A' + k / 676), static_cast<char>('A' + k / 26 % 26),
            static_cast<char>('A' + k % 26)};
  }

  LargeCheckTest() {
    // Two records in five are live, the others free.
    for (std::int32_t r = 1; static_cast<int>(live_.size()) < kKeys; ++r) {
      (r % 5 == 0 || r % 5 == 3 ? live_ : free_).push_back(r);
    }
    numrec_ = live_.back() + 1;
    index = EmptyIndex(kLeaves + 2, -1, 0, 1);
    data = Bytes(static_cast<std::size_t>(numrec_) * kLen, 0);
    Put32(data, 0, free_.back());
    Put32(data, 4, static_cast<std::int32_t>(free_.size()));
    Put16(data, 12, kLen);
    for (std::size_t i = 0; i < free_.size(); ++i) {
      Put32(data, static_cast<std::size_t>(free_[i]) * kLen, i == 0 ? -1 : free_[i - 1]);
    }
    std::vector<Item> root;
    std::vector<Item> leaf;
    for (int k = 0; k < kKeys; ++k) {
      const std::int32_t ref = live_[static_cast<std::size_t>(k) * 7919 % kKeys];
      const std::string key = KeyNumber(k);
      const std::size_t at = static_cast<std::size_t>(ref) * kLen;
      data[at + 4] = kKeyl;
      std::copy(key.begin(), key.end(), data.begin() + static_cast<std::ptrdiff_t>(at + 5));
      if (static_cast<int>(leaf.size()) < kPerLeaf) {
        leaf.push_back({ref, 0, key});
        where_[ref] = {static_cast<int>(root.size()) + 2, static_cast<int>(leaf.size())};
      } else {
        SetPage(index, static_cast<int>(root.size()) + 2, 0, leaf);
        leaf.clear();
        root.push_back({ref, static_cast<std::int32_t>(root.size()) + 3, key});
        where_[ref] = {1, static_cast<int>(root.size())};
      }
    }
    SetPage(index, static_cast<int>(root.size()) + 2, 0, leaf);
    SetPage(index, 1, 2, root);
  }

  CheckResult Check() {
    testing_support::WriteFile(idx_, std::string(index.begin(), index.end()));
    testing_support::WriteFile(dat_, std::string(data.begin(), data.end()));
    CheckOptions options;
    options.keyl = kKeyl;
    options.reclen = kLen;
    options.key_of = &KeyOf;
    return CheckDataset(dat_, idx_, options);
  }

  // The item of the index that refers to live record r.
  std::size_t ItemOf(std::int32_t r) { return ItemAt(where_[r].first, where_[r].second); }
  std::size_t KeyByte(std::int32_t r) { return static_cast<std::size_t>(r) * kLen + 5; }

  Bytes index;
  Bytes data;
  std::vector<std::int32_t> live_;
  std::vector<std::int32_t> free_;  // in rising order; the list runs from the last
  std::int32_t numrec_ = 0;
  std::map<std::int32_t, std::pair<int, int>> where_;  // record -> (page, item)
  testing_support::TempDir dir_;
  const std::string idx_ = dir_.File("L.IDX");
  const std::string dat_ = dir_.File("L.DAT");
};

TEST_F(LargeCheckTest, SoundDatasetSpanningSeveralWindowsIsSound) {
  ASSERT_GT(data.size(), std::size_t{2} << 18);  // more than two windows of 256 KiB
  const CheckResult r = Check();
  EXPECT_TRUE(r.sound()) << r.Describe();
  EXPECT_EQ(r.keys, kKeys);
  EXPECT_EQ(r.data_records, numrec_);
  EXPECT_EQ(r.free_records, static_cast<std::int64_t>(free_.size()));
}

// Faults all over the data file are told in the order the index names them,
// not the order of the records: the first decides where the fault is shown.
TEST_F(LargeCheckTest, FaultsAreToldInIndexOrder) {
  data[KeyByte(numrec_ - 1)] = 'z';  // the last record of the file
  data[KeyByte(5698)] = 'y';         // the record across the first 256 KiB
  data[KeyByte(5695)] = 'x';
  data[KeyByte(3) - 1] = 0;           // the first live record: no key
  Put32(index, ItemOf(10), 5697);     // a free record
  Put32(index, ItemOf(20), 5700);     // the record of another key
  Put32(index, ItemOf(33), numrec_);  // past the end
  const CheckResult r = Check();
  const std::vector<std::string> expected = {
      "data record 3: holds no sound key (index key \"AAA\")",
      "data record 5700: holds key \"BUF\", filed under \"ASA\"",
      "key \"BJH\" (index page 14): data record 5697 is on the free list",
      "key \"BUF\" (index page 17): data record 5700 referenced again",
      "data record 12538: holds key \"zAO\", filed under \"CAO\"",
      "data record 5698: holds key \"yUT\", filed under \"DUT\"",
      "key \"FLC\" (index page 50): data reference 12539 outside the data file (12539 records)",
      "data record 5695: holds key \"xVH\", filed under \"FVH\"",
      std::string("data file: 5013 records in use + 7523 free + header != 12539 records; ") +
          "record 10 is neither free nor in the index"};
  EXPECT_EQ(r.problems, expected) << r.Describe();
  EXPECT_TRUE(r.fault_in_data);
  EXPECT_EQ(r.fault_record, 3);
}

// Only the first problems are kept; the ones kept are still the first the
// index names, wherever their records lie.
TEST_F(LargeCheckTest, ManyFaultsKeepTheFirstInIndexOrder) {
  for (const std::int32_t r : live_) {
    data[KeyByte(r) + 2] = '_';
  }
  const CheckResult r = Check();
  ASSERT_EQ(r.problems.size(), 201u);
  EXPECT_EQ(r.problems[0], "data record 3: holds key \"AA_\", filed under \"AAA\"");
  EXPECT_EQ(r.problems[1], "data record 7263: holds key \"AA_\", filed under \"AAB\"");
  EXPECT_EQ(r.problems[199], "data record 2930: holds key \"AH_\", filed under \"AHR\"");
  EXPECT_EQ(r.problems[200], "... and 4815 more problems");
  EXPECT_TRUE(r.fault_in_data);
  EXPECT_EQ(r.fault_record, 3);
}

// A free list damaged after it has run backwards across parts of the file.
TEST_F(LargeCheckTest, DamagedFreeListFarAlongIsReported) {
  struct Case {
    std::int32_t record;  // a free record
    std::int32_t link;    // what its link is set to
    std::vector<std::string> expected;
    std::int64_t fault_record;
  };
  const std::vector<Case> cases = {
      {2, free_.back(), {"data record 2: free list loops back to record 12537"}, 2},
      // Into a live record, whose first bytes are no link.
      {4,
       5,
       {"data record 5: free-list link 0 outside the file (12539 records)",
        "key \"FKJ\" (index page 50): data record 5 is on the free list"},
       5},
      {5701, 5701, {"data record 5701: free list loops back to record 5701"}, 5701},
      {6001,
       -1,
       {"data header: 7523 free records recorded, 3923 on the free list",
        std::string("data file: 5015 records in use + 3923 free + header != 12539 records; ") +
            "record 1 is neither free nor in the index"},
       0},
      {1, numrec_, {"data record 1: free-list link 12539 outside the file (12539 records)"}, 1},
  };
  const Bytes sound = data;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    data = sound;
    Put32(data, static_cast<std::size_t>(c.record) * kLen, c.link);
    const CheckResult r = Check();
    EXPECT_EQ(r.problems, c.expected) << r.Describe();
    EXPECT_TRUE(r.fault_in_data);
    EXPECT_EQ(r.fault_record, c.fault_record);
  }
}

}  // namespace
}  // namespace keyfile
