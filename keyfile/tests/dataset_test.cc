// The dataset layer: whole-record operations by key over a data file and
// its index.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "keyfile/check.h"
#include "keyfile/dataset.h"
#include "keyfile/index_file_internal.h"
#include "keyfile/tests/engine_fixture.h"
#include "testing/test_support.h"

namespace keyfile::testing_engine {
namespace {

using Record = std::array<char, 46>;

// Drives a data file and its index together through the KF calls, checking after each one the OK
// flag, the record number, the key handed back and the record bytes. The main fixture creates one
// dataset of 46-byte records and 12-character keys, and most records are built from their own key,
// so a record found under the wrong key shows up. The tests cover reads, walks, writes, deletes,
// reset, reopening and failed opens. The last one interleaves two datasets in separate engines,
// and then has the closed files checked for soundness.
Record Rec(const std::string& text) {
  Record r{};
  r.fill('.');
  for (std::size_t i = 0; i < text.size() && i < r.size(); ++i) {
    r[i] = text[i];
  }
  return r;
}

// Page-stack slots point at their index: neither it nor its dataset may
// change address.
static_assert(!std::is_copy_constructible_v<INDEXFILE> && !std::is_copy_assignable_v<INDEXFILE>);
static_assert(!std::is_move_constructible_v<INDEXFILE> && !std::is_move_assignable_v<INDEXFILE>);
static_assert(!std::is_copy_constructible_v<DATASET> && !std::is_copy_assignable_v<DATASET>);
static_assert(!std::is_move_constructible_v<DATASET> && !std::is_move_assignable_v<DATASET>);

class DatasetTest : public EngineTest {
 protected:
  void SetUp() override {
    // The base resets the engine, so it has to run before anything is created in it.
    EngineTest::SetUp();
    KFCreate(ds_, FILENAME("S.DAT"), 46, FILENAME("S.IDX"), 12);
    ASSERT_TRUE(ds_.engine->OK);
  }
  void TearDown() override {
    // Some tests end with the dataset already closed. An open one must be closed before the base
    // resets the engine.
    if (ds_.DATA.F.handle) {
      KFClose(ds_);
    }
    EngineTest::TearDown();
  }
  // Stores a record whose text is the key itself, which lets Walk rebuild the expected bytes. The
  // result is left in the engine's OK flag for the caller to look at.
  void Insert(const std::string& k) {
    AnyKey key(k);
    const Record r = Rec(k);
    KFInsert(ds_, r.data(), key);
  }
  // Collects the keys from the first one until KFNext clears OK, and compares each record with the
  // one Insert would have made. Afterwards the walk stands past its end, so the next KFNext begins
  // again at the first key.
  std::vector<std::string> Walk() {
    std::vector<std::string> keys;
    KFRESET(ds_);
    for (;;) {
      AnyKey key;
      Record r{};
      KFNext(ds_, r.data(), key);
      if (!ds_.engine->OK) {
        break;
      }
      keys.push_back(key.str());
      EXPECT_EQ(r, Rec(key.str()));
    }
    return keys;
  }
  // As a member of the derived class it is destroyed before the temporary folder and working
  // directory of the base.
  DATASET ds_;
};

TEST_F(DatasetTest, ExactReadOfAnAbsentKeyTouchesNothing) {
  Record buf = Rec("untouched");
  // An arbitrary marker: the failed read must leave it alone, along with the buffer and the key.
  // The first read meets an empty index, the second one that holds another key.
  ds_.engine->KFRECNUM = 99;
  AnyKey key("NOTHERE");
  KFRead(ds_, buf.data(), key, EXACTMATCH);
  EXPECT_FALSE(ds_.engine->OK);
  EXPECT_EQ(ds_.engine->KFRECNUM, 99);
  EXPECT_EQ(buf, Rec("untouched"));
  Insert("HERE");
  KFRead(ds_, buf.data(), key, EXACTMATCH);
  EXPECT_FALSE(ds_.engine->OK);
  EXPECT_EQ(key.str(), "NOTHERE");
  EXPECT_EQ(buf, Rec("untouched"));
  key = "HERE";
  KFRead(ds_, buf.data(), key, EXACTMATCH);
  EXPECT_TRUE(ds_.engine->OK);
  EXPECT_EQ(ds_.engine->KFRECNUM, 1);
  EXPECT_EQ(buf, Rec("HERE"));
}

// A partial read looks up the first key not below the given text and then asks whether that key
// contains the text anywhere. With ABC, AC and XAB stored, "B" leads to XAB and succeeds, while
// "ABD" leads to AC and fails.
TEST_F(DatasetTest, PartialReadIsASubstringTestOnTheNextKey) {
  for (const char* k : {"ABC", "AC", "XAB"}) {
    Insert(k);
  }
  struct Case {
    const char* given;
    bool ok;
    const char* key_after;
  };
  const Case cases[] = {
      {"AB", true, "ABC"},   // prefix of the next key
      {"ABD", false, "AC"},  // the next key does not contain it, but is handed back
      {"B", true, "XAB"},    // contained further in
      {"", true, "ABC"},     // the empty key reads the first record
      {"Y", false, "Y"},     // no greater key: nothing found, key kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    Record buf = Rec("untouched");
    // The key must be set anew in each round, because even a failed read can overwrite it, as
    // "ABD" becomes "AC".
    AnyKey key(c.given);
    KFRead(ds_, buf.data(), key, PARTIALMATCH);
    EXPECT_EQ(ds_.engine->OK, c.ok);
    EXPECT_EQ(key.str(), c.key_after);
    // The record is read only after the containment test succeeds, so a failure leaves the buffer
    // as it was even when the key has changed.
    EXPECT_EQ(buf, c.ok ? Rec(c.key_after) : Rec("untouched"));
  }
  // The walk continues after the key a partial read found.
  AnyKey key("AB");
  Record buf{};
  KFRead(ds_, buf.data(), key, PARTIALMATCH);
  KFNext(ds_, buf.data(), key);
  EXPECT_EQ(key.str(), "AC");
}

TEST_F(DatasetTest, WalkYieldsEveryKeyInOrderThenStartsOver) {
  Record buf{};
  AnyKey key;
  KFRESET(ds_);
  KFNext(ds_, buf.data(), key);
  EXPECT_FALSE(ds_.engine->OK);
  for (const char* k : {"DELTA", "ALPHA", "CHARLIE", "BRAVO"}) {
    Insert(k);
  }
  EXPECT_EQ(Walk(), (std::vector<std::string>{"ALPHA", "BRAVO", "CHARLIE", "DELTA"}));
  // Walk ended on a KFNext that found nothing; the call after that starts over without a KFRESET.
  KFNext(ds_, buf.data(), key);
  EXPECT_TRUE(ds_.engine->OK);
  EXPECT_EQ(key.str(), "ALPHA");
}

TEST_F(DatasetTest, ChangesDuringAWalkRestartIt) {
  for (const char* k : {"A", "B", "C", "D"}) {
    Insert(k);
  }
  Record buf{};
  AnyKey key;
  KFRESET(ds_);
  KFNext(ds_, buf.data(), key);
  KFNext(ds_, buf.data(), key);
  ASSERT_EQ(key.str(), "B");
  AnyKey victim("C");
  // The walk stands at B, so the next key would be D once C is gone. The change to the index loses
  // the position, and the walk begins again at A.
  KFDelete(ds_, victim);
  KFNext(ds_, buf.data(), key);
  EXPECT_EQ(key.str(), "A");
  KFNext(ds_, buf.data(), key);
  // An insert has the same effect: the walk is at B again, but A follows instead of C.
  Insert("E");
  KFNext(ds_, buf.data(), key);
  EXPECT_EQ(key.str(), "A");
}

TEST_F(DatasetTest, InsertOfAnExistingKeyWritesNothingAndWriteReplaces) {
  Insert("ONE");
  Insert("TWO");
  const std::string before = testing_support::ReadFile(Path("S.DAT"));
  AnyKey key("ONE");
  const Record other = Rec("OTHER");
  // Cleared so that the 1 expected below must come from the failed insert, which reports the
  // record already holding the key.
  ds_.engine->KFRECNUM = 0;
  KFInsert(ds_, other.data(), key);
  EXPECT_FALSE(ds_.engine->OK);
  EXPECT_EQ(ds_.engine->KFRECNUM, 1);
  EXPECT_EQ(testing_support::ReadFile(Path("S.DAT")), before);
  KFWrite(ds_, other.data(), key);
  EXPECT_TRUE(ds_.engine->OK);
  EXPECT_EQ(ds_.engine->KFRECNUM, 1);
  Record buf{};
  KFRead(ds_, buf.data(), key, EXACTMATCH);
  EXPECT_EQ(buf, other);
  // An inserting write adds a record.
  AnyKey three("THREE");
  KFWrite(ds_, other.data(), three);
  EXPECT_TRUE(ds_.engine->OK);
  EXPECT_EQ(ds_.engine->KFRECNUM, 3);
}

TEST_F(DatasetTest, UpdateAndDeleteOfAbsentKeysChangeNoFile) {
  Insert("ONE");
  // Brings both files up to date first, so that any difference after the second flush would come
  // from the failed update or delete.
  KFFlush(ds_);
  const std::string dat = testing_support::ReadFile(Path("S.DAT"));
  const std::string idx = testing_support::ReadFile(Path("S.IDX"));
  AnyKey key("NONE");
  const Record r = Rec("X");
  KFUpdate(ds_, r.data(), key);
  EXPECT_FALSE(ds_.engine->OK);
  KFDelete(ds_, key);
  EXPECT_FALSE(ds_.engine->OK);
  KFFlush(ds_);
  EXPECT_EQ(testing_support::ReadFile(Path("S.DAT")), dat);
  EXPECT_EQ(testing_support::ReadFile(Path("S.IDX")), idx);
}

// The engine does not derive keys from record contents. Text saying NEW stored under OLD is still
// found under OLD alone; a caller that changes a key must delete and insert.
TEST_F(DatasetTest, UpdateKeepsTheRecordUnderTheKeyPassedIn) {
  Insert("OLD");
  AnyKey key("OLD");
  const Record renamed = Rec("NEW");
  KFUpdate(ds_, renamed.data(), key);
  EXPECT_TRUE(ds_.engine->OK);
  Record buf{};
  AnyKey newkey("NEW");
  KFRead(ds_, buf.data(), newkey, EXACTMATCH);
  EXPECT_FALSE(ds_.engine->OK);
  KFRead(ds_, buf.data(), key, EXACTMATCH);
  EXPECT_TRUE(ds_.engine->OK);
  EXPECT_EQ(buf, renamed);
}

TEST_F(DatasetTest, DeleteFreesTheRecordForTheNextInsert) {
  Insert("A");
  Insert("B");
  AnyKey key("A");
  KFDelete(ds_, key);
  EXPECT_TRUE(ds_.engine->OK);
  EXPECT_EQ(ds_.engine->KFRECNUM, 1);
  Insert("C");
  // A had record 1 and B record 2. The delete put 1 on the free list, and C takes it instead of
  // extending the file.
  EXPECT_EQ(ds_.engine->KFRECNUM, 1);
  EXPECT_EQ(Walk(), (std::vector<std::string>{"B", "C"}));
}

TEST_F(DatasetTest, ResetLeavesNoPageOfTheOldIndexAndAFreshDatasetInPlace) {
  // A page has 76 slots, so 200 keys spread over several pages and leave a number of them on the
  // page stack.
  for (int i = 0; i < 200; ++i) {
    Insert(Key(i));
  }
  ResetDataset(ds_);
  // Slots count from 1. The dataset is reused at the same address below, so a slot still pointing
  // at it would pass off an old page as one of the new index.
  for (int i = 1; i <= PAGESTACKSIZE; ++i) {
    EXPECT_NE(ds_.engine->KFPAGESTK[i].INDEXFPTR, &ds_.INDEX) << "slot " << i;
  }
  EXPECT_FALSE(ds_.DATA.F.handle);
  EXPECT_FALSE(ds_.INDEX.DATAF.F.handle);
  EXPECT_FALSE(ds_.journal);
  KFCreate(ds_, FILENAME("T.DAT"), 46, FILENAME("T.IDX"), 12);
  ASSERT_TRUE(ds_.engine->OK);
  for (const char* k : {"C", "A", "B"}) {
    Insert(k);
  }
  KFClose(ds_);
  KFOpen(ds_, FILENAME("T.DAT"), 46, FILENAME("T.IDX"), 12);
  ASSERT_TRUE(ds_.engine->OK);
  EXPECT_EQ(Walk(), (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(DatasetTest, CloseAndOpenKeepEverything) {
  // More keys than one page holds, so the reopened index must be walked across pages.
  for (int i = 0; i < 300; ++i) {
    Insert(Key(i));
  }
  KFClose(ds_);
  KFOpen(ds_, FILENAME("S.DAT"), 46, FILENAME("S.IDX"), 12);
  ASSERT_TRUE(ds_.engine->OK);
  EXPECT_EQ(Walk(), KeyRange(0, 300));
}

TEST_F(DatasetTest, OpenWithAMissingFileFailsQuietly) {
  KFClose(ds_);
  const std::string idx = testing_support::ReadFile(Path("S.IDX"));
  // The data file is tried first, and its failure leaves the existing index unchanged.
  KFOpen(ds_, FILENAME("MISSING.DAT"), 46, FILENAME("S.IDX"), 12);
  EXPECT_FALSE(ds_.engine->OK);
  EXPECT_EQ(ds_.engine->KFSTATUS, 2);
  EXPECT_EQ(testing_support::ReadFile(Path("S.IDX")), idx);
  // Lookups in a dataset that is not open find nothing.
  Record buf{};
  AnyKey key("A");
  KFRead(ds_, buf.data(), key, EXACTMATCH);
  EXPECT_FALSE(ds_.engine->OK);
  // Only the index missing: the data file stays open.
  KFOpen(ds_, FILENAME("S.DAT"), 46, FILENAME("NONE.IDX"), 12);
  EXPECT_FALSE(ds_.engine->OK);
  EXPECT_NE(ds_.DATA.F.handle, nullptr);
  // The index was not opened, so the data file is closed by itself and not through KFClose.
  CloseFile(ds_.DATA);
}

TEST_F(DatasetTest, FlushOfADatasetThatIsNotOpenIsFatal) {
  KFClose(ds_);
  DATASET closed;
  KFOpen(closed, FILENAME("MISSING.DAT"), 46, FILENAME("S.IDX"), 12);
  ASSERT_FALSE(closed.engine->OK);
  const auto result = RunFatal([&] { KFFlush(closed); });
  EXPECT_EQ(result.exit_code, 255);
  // The name given to the failed open stays in the dataset, and the report shows it.
  EXPECT_NE(ErrorLog().find("Error 103: File not open\r\n\r\nFile: MISSING.DAT\r\nRecord: 0\r\n"),
            std::string::npos)
      << ErrorLog();
}

// Two datasets, each in an engine of its own, used turn about: each keeps its
// own pages, status and record number, and both files end up sound. Their
// trees differ (one filled upwards, one downwards with deletions), and each
// is larger than a page stack, so pages go back and forth between the stacks
// and the files all along.
TEST_F(EngineTest, DatasetsInSeparateEnginesWorkAtOnce) {
  constexpr int kKeys = 3000;
  // Declared before the datasets, so that the engines outlive the datasets that refer to them.
  Engine engine_a;
  Engine engine_b;
  DATASET a(engine_a);
  DATASET b(engine_b);
  ASSERT_EQ(a.engine, &engine_a);
  ASSERT_EQ(b.INDEX.DATAF.engine, &engine_b);
  KFCreate(a, FILENAME("A.DAT"), 46, FILENAME("A.IDX"), 12);
  ASSERT_TRUE(engine_a.OK);
  KFCreate(b, FILENAME("B.DAT"), 46, FILENAME("B.IDX"), 12);
  ASSERT_TRUE(engine_b.OK);

  std::map<std::string, std::int32_t> in_b;  // key -> record number
  Record got{};
  for (int i = 0; i < kKeys; ++i) {
    AnyKey ka(Key(i));
    const Record ra = Rec("A" + Key(i));
    KFInsert(a, ra.data(), ka);
    ASSERT_TRUE(engine_a.OK) << i;
    // Nothing is deleted from A, so key i gets record i + 1.
    ASSERT_EQ(engine_a.KFRECNUM, i + 1);

    // B is filled from K2999 down to K0000.
    const std::string kb_text = Key(kKeys - 1 - i);
    AnyKey kb(kb_text);
    const Record rb = Rec("B" + kb_text);
    KFInsert(b, rb.data(), kb);
    ASSERT_TRUE(engine_b.OK) << i;
    // Deletes in B free records that later inserts reuse, so the number cannot be computed from i
    // and is noted for the reads below.
    in_b[kb_text] = engine_b.KFRECNUM;
    // A's record number is its own, whatever B did since.
    ASSERT_EQ(engine_a.KFRECNUM, i + 1);

    // A read that fails in A leaves B's status as B's last operation left it.
    AnyKey absent(Key(kKeys + i));
    KFRead(a, got.data(), absent, EXACTMATCH);
    ASSERT_FALSE(engine_a.OK);
    ASSERT_TRUE(engine_b.OK);

    // With i = 10 this reads K0005, which must be record 6.
    AnyKey back_a(Key(i / 2));
    KFRead(a, got.data(), back_a, EXACTMATCH);
    ASSERT_TRUE(engine_a.OK) << i;
    ASSERT_EQ(engine_a.KFRECNUM, i / 2 + 1);
    ASSERT_EQ(got, Rec("A" + Key(i / 2)));

    // Every seventh round deletes the key inserted two rounds earlier: i = 3 removes K2998, added
    // in round 1.
    if (i % 7 == 3) {
      const std::string gone = Key(kKeys - 1 - (i - 2));
      AnyKey kd(gone);
      KFDelete(b, kd);
      ASSERT_TRUE(engine_b.OK) << i;
      in_b.erase(gone);
    }
    // The key of round i / 2 may have been deleted, and then the next higher one is read. At i = 3
    // K2998 has just gone, so K2999 is taken. K2999 comes from round 0 and is not deleted, so a
    // key is found in every round.
    const auto it = in_b.lower_bound(Key(kKeys - 1 - i / 2));
    ASSERT_NE(it, in_b.end());
    AnyKey back_b(it->first);
    KFRead(b, got.data(), back_b, EXACTMATCH);
    ASSERT_TRUE(engine_b.OK) << i;
    ASSERT_EQ(engine_b.KFRECNUM, it->second);
    ASSERT_EQ(got, Rec("B" + it->first));
  }

  // Each stack holds pages of its own engine's index only, and the default
  // engine's stack none of either.
  for (int i = 1; i <= PAGESTACKSIZE; ++i) {
    const INDEXFILE* in_a = engine_a.KFPAGESTK[i].INDEXFPTR;
    const INDEXFILE* in_b_stack = engine_b.KFPAGESTK[i].INDEXFPTR;
    EXPECT_TRUE(in_a == nullptr || in_a == &a.INDEX) << "slot " << i;
    EXPECT_TRUE(in_b_stack == nullptr || in_b_stack == &b.INDEX) << "slot " << i;
    // Both trees outgrow their stacks, so no slot may be left empty.
    EXPECT_NE(engine_a.KFPAGESTK[i].INDEXFPTR, nullptr) << "slot " << i;
    EXPECT_NE(engine_b.KFPAGESTK[i].INDEXFPTR, nullptr) << "slot " << i;
    const INDEXFILE* in_default = DefaultEngine().KFPAGESTK[i].INDEXFPTR;
    EXPECT_TRUE(in_default != &a.INDEX && in_default != &b.INDEX) << "slot " << i;
  }

  // The check works on the files by path, so both datasets are closed first.
  KFClose(a);
  KFClose(b);
  CheckOptions options;
  options.keyl = 12;
  options.reclen = 46;
  const CheckResult check_a = CheckDataset(Path("A.DAT"), Path("A.IDX"), options);
  EXPECT_TRUE(check_a.sound()) << check_a.Describe();
  EXPECT_EQ(check_a.keys, kKeys);
  // Confirms what the test relies on: the tree did not fit in the stack.
  EXPECT_GT(check_a.pages, PAGESTACKSIZE);
  const CheckResult check_b = CheckDataset(Path("B.DAT"), Path("B.IDX"), options);
  EXPECT_TRUE(check_b.sound()) << check_b.Describe();
  EXPECT_EQ(check_b.keys, static_cast<std::int64_t>(in_b.size()));
  // Round 2999 is itself a deleting round (2999 = 7 * 428 + 3), and no insert follows to reuse the
  // record it frees.
  EXPECT_GE(check_b.free_records, 1);
}

}  // namespace
}  // namespace keyfile::testing_engine
