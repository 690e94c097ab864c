// Randomized model tests: long runs of mixed operations on the engine,
// compared step by step with an ordered container, and the files on disk
// checked for structural soundness after every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "keyfile/btree.h"
#include "keyfile/check.h"
#include "keyfile/config.h"
#include "keyfile/dataset.h"
#include "keyfile/file_cache.h"
#include "keyfile/index_file.h"
#include "keyfile/status.h"
#include "platform/env.h"
#include "platform/program_exit.h"
#include "platform/pstring.h"
#include "testing/no_sync_file.h"
#include "testing/sanitized.h"
#include "testing/test_support.h"

namespace keyfile {
namespace {

// Forwards to the real environment but makes commits free: these tests flush
// after every step so that the checker sees the files, and fsync would
// dominate the run time without being what is tested here.
class NoSyncEnv : public platform::Env {
 public:
  NoSyncEnv() : base_(platform::DefaultEnv()) { platform::SetEnv(this); }
  ~NoSyncEnv() override { platform::SetEnv(nullptr); }
  NoSyncEnv(const NoSyncEnv&) = delete;
  NoSyncEnv& operator=(const NoSyncEnv&) = delete;

  int Open(const std::string& name, platform::OpenMode mode,
           std::unique_ptr<platform::File>* file) override {
    std::unique_ptr<platform::File> base;
    const int rc = base_->Open(name, mode, &base);
    if (rc == 0) {
      *file = std::make_unique<testing_support::NoSyncFile>(std::move(base));
    }
    return rc;
  }
  int Rename(const std::string& from, const std::string& to) override {
    return base_->Rename(from, to);
  }
  int Remove(const std::string& name) override { return base_->Remove(name); }
  bool Exists(const std::string& name) override { return base_->Exists(name); }
  int SyncDirOf(const std::string&) override { return 0; }
  platform::DateTime Now() override { return base_->Now(); }
  platform::Console& console() override { return base_->console(); }
  int Lock(const std::string& name, bool exclusive, const std::string& owner,
           std::unique_ptr<platform::FileLock>* lock) override {
    return base_->Lock(name, exclusive, owner, lock);
  }

 private:
  platform::Env* base_;
};

// Keys in the engine's order: bytes compared as unsigned values.
struct KeyLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return platform::ComparePString(a, b) < 0;
  }
};

using Entry = std::pair<std::string, std::int32_t>;

// Entries with duplicates: by key, then by data reference.
struct EntryLess {
  bool operator()(const Entry& a, const Entry& b) const {
    const int c = platform::ComparePString(a.first, b.first);
    if (c != 0) {
      return c < 0;
    }
    return a.second < b.second;
  }
};

// The values present, for picking one at random in constant time.
template <typename T, typename Less>
class Pool {
 public:
  void Add(const T& v) {
    if (index_.emplace(v, items_.size()).second) {
      items_.push_back(v);
    }
  }
  void Remove(const T& v) {
    auto it = index_.find(v);
    if (it == index_.end()) {
      return;
    }
    const std::size_t i = it->second;
    index_.erase(it);
    if (i + 1 != items_.size()) {
      items_[i] = items_.back();
      index_[items_[i]] = i;
    }
    items_.pop_back();
  }
  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  const T& Pick(std::mt19937& rng) const {
    return items_[std::uniform_int_distribution<std::size_t>(0, items_.size() - 1)(rng)];
  }

 private:
  std::vector<T> items_;
  std::map<T, std::size_t, Less> index_;
};

int Roll(std::mt19937& rng, int n) {
  return n <= 1 ? 0 : std::uniform_int_distribution<int>(0, n - 1)(rng);
}

// Includes a byte above 127 so that unsigned comparison is exercised.
std::string RandomKey(std::mt19937& rng, const std::string& alphabet, int maxlen) {
  const int len = 1 + Roll(rng, maxlen);
  std::string k;
  for (int i = 0; i < len; ++i) {
    k += alphabet[static_cast<std::size_t>(Roll(rng, static_cast<int>(alphabet.size())))];
  }
  return k;
}

// A sorted batch of random keys. Keys arriving in ascending order leave the
// pages they split half full, so a tree grows its third level within a few
// thousand keys instead of after twice as many.
std::vector<std::string> SortedKeys(std::mt19937& rng, const std::string& alphabet, int maxlen,
                                    int n) {
  std::set<std::string, KeyLess> keys;
  for (int i = 0; i < n; ++i) {
    keys.insert(RandomKey(rng, alphabet, maxlen));
  }
  return {keys.begin(), keys.end()};
}

// A key to look for: mostly one that is stored, or a piece of one, so that
// hits, near misses and partial matches all occur.
std::string ProbeKey(std::mt19937& rng, const Pool<std::string, KeyLess>& keys,
                     const std::string& alphabet, int maxlen) {
  if (keys.empty() || Roll(rng, 4) == 0) {
    return RandomKey(rng, alphabet, maxlen);
  }
  std::string k = keys.Pick(rng);
  switch (Roll(rng, 5)) {
    case 0:  // a prefix
      return k.substr(0, static_cast<std::size_t>(Roll(rng, static_cast<int>(k.size()) + 1)));
    case 1:  // a piece from inside
      return k.substr(static_cast<std::size_t>(Roll(rng, static_cast<int>(k.size()))));
    case 2:  // over-long: the engine must cut it
      return k + RandomKey(rng, alphabet, 4);
    default:
      return k;
  }
}

// Runs a test body and turns an engine fatal error into a readable failure.
template <typename Body>
void Guarded(Body body) {
  try {
    body();
  } catch (const platform::ProgramExit& e) {
    std::string log;
    if (testing_support::FileExists("KEYFILE.ERR")) {
      log = testing_support::ReadFile("KEYFILE.ERR");
    }
    FAIL() << "engine fatal error, exit code " << e.code << "\n" << log;
  }
}

// ---------------------------------------------------------------------------
// Through the dataset layer (no duplicates), with record numbers modelled too.

constexpr std::uint16_t kRecLen = 46;
using Record = std::array<std::uint8_t, kRecLen>;

struct Stored {
  Record rec;
  std::int32_t recnum;
};

class DatasetModel {
 public:
  DatasetModel(std::uint8_t keyl, std::uint32_t seed, std::string alphabet, int maxkey)
      : keyl_(keyl),
        rng_(seed),
        alphabet_(std::move(alphabet)),
        maxkey_(maxkey),
        sorted_(SortedKeys(rng_, alphabet_, maxkey_, 6000)) {}

  void SetGrowing(bool growing) { growing_ = growing; }

  void Create() {
    KFCreate(ds_, FILENAME(kDat), kRecLen, FILENAME(kIdx), keyl_);
    ASSERT_TRUE(DefaultEngine().OK);
    numrec_ = 1;
    open_ = true;
  }
  void Reopen() {
    KFClose(ds_);
    open_ = false;
    Verify();
    KFOpen(ds_, FILENAME(kDat), kRecLen, FILENAME(kIdx), keyl_);
    ASSERT_TRUE(DefaultEngine().OK);
    open_ = true;
    after_.reset();  // an open starts before the first key
    WalkAll();
  }
  void Close() {
    if (open_) {
      KFClose(ds_);
    }
    open_ = false;
  }

  // One random operation; insert_weight tilts the mix towards growing or
  // shrinking.
  void Step(int insert_weight, int delete_weight) {
    const int total = insert_weight + delete_weight + 40;
    int r = Roll(rng_, total);
    if (r < insert_weight) {
      return Insert(Roll(rng_, 3) == 0 ? StoreKey() : Fresh());
    }
    r -= insert_weight;
    if (r < delete_weight) {
      return Delete(Roll(rng_, 8) == 0 ? Probe() : Existing());
    }
    r -= delete_weight;
    if (r < 10) {
      return ReadExact(Probe());
    }
    if (r < 18) {
      return ReadPartial(Probe());
    }
    if (r < 30) {
      return Next();
    }
    if (r < 32) {
      KFRESET(ds_);
      after_.reset();
      return;
    }
    if (r < 36) {
      return Update(Probe());
    }
    return Write(Roll(rng_, 2) == 0 ? StoreKey() : Fresh());
  }

  // Flushes and checks the files against the model.
  void Verify() {
    if (open_) {
      KFFlush(ds_);
    }
    CheckOptions options;
    options.keyl = keyl_;
    options.reclen = kRecLen;
    const CheckResult r = CheckDataset(kDat, kIdx, options);
    ASSERT_TRUE(r.sound()) << r.Describe();
    ASSERT_EQ(r.keys, static_cast<std::int64_t>(model_.size()));
    ASSERT_EQ(r.data_records, numrec_);
    ASSERT_EQ(r.free_records, static_cast<std::int64_t>(free_.size()));
    max_height_ = std::max(max_height_, r.height);
    height_ = r.height;
    pages_ = r.pages;
  }

  // A whole walk from the first key, compared with the model.
  void WalkAll() {
    KFRESET(ds_);
    auto it = model_.begin();
    for (;;) {
      Record buf{};
      AnyKey key("unchanged");
      KFNext(ds_, buf.data(), key);
      if (!DefaultEngine().OK) {
        break;
      }
      ASSERT_NE(it, model_.end()) << "walk returns more keys than stored";
      ASSERT_EQ(key.str(), it->first);
      ASSERT_EQ(DefaultEngine().KFRECNUM, it->second.recnum);
      ASSERT_EQ(buf, it->second.rec);
      ++it;
    }
    ASSERT_EQ(it, model_.end()) << "walk ended early";
    after_.reset();
  }

  std::size_t size() const { return model_.size(); }
  int height() const { return height_; }
  int max_height() const { return max_height_; }
  std::int64_t pages() const { return pages_; }

 private:
  static constexpr const char* kDat = "MODEL.DAT";
  static constexpr const char* kIdx = "MODEL.IDX";

  std::string Cut(const std::string& k) const { return k.substr(0, keyl_); }
  // While growing, mostly the next key of an ascending run.
  std::string Fresh() {
    if (growing_ && next_ < sorted_.size() && Roll(rng_, 3) != 0) {
      return sorted_[next_++];
    }
    return RandomKey(rng_, alphabet_, maxkey_);
  }
  std::string Probe() { return ProbeKey(rng_, keys_, alphabet_, maxkey_); }
  std::string Existing() { return keys_.empty() ? Fresh() : keys_.Pick(rng_); }
  // A key to store: a probe, but never the empty key, whose partial matches
  // mean nothing.
  std::string StoreKey() {
    std::string k = Probe();
    return k.empty() ? Fresh() : k;
  }
  Record NewRecord() {
    Record r;
    for (auto& b : r) {
      b = static_cast<std::uint8_t>(Roll(rng_, 256));
    }
    return r;
  }
  // The data file hands out the record freed last, else appends.
  std::int32_t Allocate() {
    if (free_.empty()) {
      return numrec_++;
    }
    const std::int32_t r = free_.back();
    free_.pop_back();
    return r;
  }

  void Insert(const std::string& k) {
    SCOPED_TRACE("KFInsert " + k);
    const std::string t = Cut(k);
    const Record rec = NewRecord();
    AnyKey key(k);
    DefaultEngine().KFRECNUM = -5;
    KFInsert(ds_, rec.data(), key);
    auto it = model_.find(t);
    if (it != model_.end()) {
      EXPECT_FALSE(DefaultEngine().OK);
      EXPECT_EQ(DefaultEngine().KFRECNUM, it->second.recnum);
      EXPECT_EQ(key.str(), k);  // looked up through a copy
      after_ = t;
      return;
    }
    EXPECT_TRUE(DefaultEngine().OK);
    const std::int32_t recnum = Allocate();
    EXPECT_EQ(DefaultEngine().KFRECNUM, recnum);
    EXPECT_EQ(key.str(), t);
    model_[t] = {rec, recnum};
    keys_.Add(t);
    after_.reset();
  }

  void Delete(const std::string& k) {
    SCOPED_TRACE("KFDelete " + k);
    const std::string t = Cut(k);
    AnyKey key(k);
    DefaultEngine().KFRECNUM = -5;
    KFDelete(ds_, key);
    auto it = model_.find(t);
    if (it == model_.end()) {
      EXPECT_FALSE(DefaultEngine().OK);
      EXPECT_EQ(DefaultEngine().KFRECNUM, -5);
      after_ = t;
      return;
    }
    EXPECT_TRUE(DefaultEngine().OK);
    EXPECT_EQ(DefaultEngine().KFRECNUM, it->second.recnum);
    EXPECT_EQ(key.str(), t);
    free_.push_back(it->second.recnum);
    model_.erase(it);
    keys_.Remove(t);
    after_.reset();
  }

  void ReadExact(const std::string& k) {
    SCOPED_TRACE("KFRead exact " + k);
    const std::string t = Cut(k);
    Record buf;
    buf.fill(0xA5);
    const Record untouched = buf;
    AnyKey key(k);
    DefaultEngine().KFRECNUM = -5;
    KFRead(ds_, buf.data(), key, EXACTMATCH);
    EXPECT_EQ(key.str(), t);
    auto it = model_.find(t);
    if (it == model_.end()) {
      EXPECT_FALSE(DefaultEngine().OK);
      EXPECT_EQ(DefaultEngine().KFRECNUM, -5);
      EXPECT_EQ(buf, untouched);
    } else {
      EXPECT_TRUE(DefaultEngine().OK);
      EXPECT_EQ(DefaultEngine().KFRECNUM, it->second.recnum);
      EXPECT_EQ(buf, it->second.rec);
    }
    after_ = t;
  }

  void ReadPartial(const std::string& k) {
    SCOPED_TRACE("KFRead partial " + k);
    const std::string t = Cut(k);
    Record buf;
    buf.fill(0x5A);
    const Record untouched = buf;
    AnyKey key(k);
    DefaultEngine().KFRECNUM = -5;
    KFRead(ds_, buf.data(), key, PARTIALMATCH);
    auto it = model_.lower_bound(t);
    if (it == model_.end()) {
      EXPECT_FALSE(DefaultEngine().OK);
      EXPECT_EQ(key.str(), t);
      EXPECT_EQ(DefaultEngine().KFRECNUM, -5);
      EXPECT_EQ(buf, untouched);
      after_.reset();
      return;
    }
    // The next key is handed back whether or not the piece occurs in it.
    EXPECT_EQ(key.str(), it->first);
    EXPECT_EQ(DefaultEngine().KFRECNUM, it->second.recnum);
    const bool match = it->first.find(k) != std::string::npos;
    EXPECT_EQ(DefaultEngine().OK, match);
    EXPECT_EQ(buf, match ? it->second.rec : untouched);
    after_ = it->first;
  }

  void Next() {
    SCOPED_TRACE("KFNext");
    Record buf;
    buf.fill(0x3C);
    const Record untouched = buf;
    AnyKey key("unchanged");
    DefaultEngine().KFRECNUM = -5;
    KFNext(ds_, buf.data(), key);
    auto it = after_ ? model_.upper_bound(*after_) : model_.begin();
    if (it == model_.end()) {
      EXPECT_FALSE(DefaultEngine().OK);
      EXPECT_EQ(key.str(), "unchanged");
      EXPECT_EQ(DefaultEngine().KFRECNUM, -5);
      EXPECT_EQ(buf, untouched);
      after_.reset();
      return;
    }
    EXPECT_TRUE(DefaultEngine().OK);
    EXPECT_EQ(key.str(), it->first);
    EXPECT_EQ(DefaultEngine().KFRECNUM, it->second.recnum);
    EXPECT_EQ(buf, it->second.rec);
    after_ = it->first;
  }

  void Update(const std::string& k) {
    SCOPED_TRACE("KFUpdate " + k);
    const std::string t = Cut(k);
    const Record rec = NewRecord();
    AnyKey key(k);
    DefaultEngine().KFRECNUM = -5;
    KFUpdate(ds_, rec.data(), key);
    EXPECT_EQ(key.str(), t);
    auto it = model_.find(t);
    if (it == model_.end()) {
      EXPECT_FALSE(DefaultEngine().OK);
      EXPECT_EQ(DefaultEngine().KFRECNUM, -5);
    } else {
      EXPECT_TRUE(DefaultEngine().OK);
      EXPECT_EQ(DefaultEngine().KFRECNUM, it->second.recnum);
      it->second.rec = rec;
    }
    after_ = t;
  }

  void Write(const std::string& k) {
    SCOPED_TRACE("KFWrite " + k);
    const std::string t = Cut(k);
    const Record rec = NewRecord();
    AnyKey key(k);
    DefaultEngine().KFRECNUM = -5;
    KFWrite(ds_, rec.data(), key);
    EXPECT_TRUE(DefaultEngine().OK);
    EXPECT_EQ(key.str(), t);
    auto it = model_.find(t);
    if (it == model_.end()) {
      const std::int32_t recnum = Allocate();
      EXPECT_EQ(DefaultEngine().KFRECNUM, recnum);
      model_[t] = {rec, recnum};
      keys_.Add(t);
      after_.reset();
    } else {
      EXPECT_EQ(DefaultEngine().KFRECNUM, it->second.recnum);
      it->second.rec = rec;
      after_ = t;
    }
  }

  const std::uint8_t keyl_;
  std::mt19937 rng_;
  const std::string alphabet_;
  const int maxkey_;
  const std::vector<std::string> sorted_;
  std::size_t next_ = 0;
  bool growing_ = false;
  DATASET ds_;
  bool open_ = false;
  std::map<std::string, Stored, KeyLess> model_;
  Pool<std::string, KeyLess> keys_;
  std::vector<std::int32_t> free_;
  std::int32_t numrec_ = 1;
  // The current position: next comes the first key after this one, or the
  // first key of all when empty.
  std::optional<std::string> after_;
  int height_ = 0;
  int max_height_ = 0;
  std::int64_t pages_ = 0;
};

struct ModelCase {
  const char* name;
  std::uint8_t keyl;
  std::uint32_t seed;
  const char* alphabet;
  int maxkey;  // longest key generated; longer than keyl exercises cutting
  // The dataset's page copies and file cache hold two pages or blocks, so
  // that changed ones give way, and are written, in the middle of a step.
  bool tiny_caches = false;
};

void PrintTo(const ModelCase& c, std::ostream* os) {
  *os << c.name << ", seed " << c.seed;
}

// Mixed steps until the tree has three levels, churn there, close and reopen
// on the way, then shrink it to nothing.
template <typename Model>
void GrowChurnShrink(Model& m) {
  constexpr int kMaxSteps = 40000;
  int step = 0;
  // Under a sanitizer every step runs several times slower: the whole
  // comparison with the model comes after every fourth step there.
  const int verify_every = testing_support::kSanitized ? 4 : 1;
  auto run = [&](int ins, int del) {
    SCOPED_TRACE("step " + std::to_string(step));
    m.Step(ins, del);
    if (!::testing::Test::HasFailure() && step % verify_every == 0) {
      m.Verify();
    }
    ++step;
  };
  m.SetGrowing(true);
  while (m.height() < 3 && step < kMaxSteps && !::testing::Test::HasFailure()) {
    run(150, 10);
    if (step % 1500 == 0) {
      m.Reopen();
    }
  }
  m.SetGrowing(false);
  ::testing::Test::RecordProperty("keys_at_three_levels", static_cast<int>(m.size()));
  ASSERT_FALSE(::testing::Test::HasFailure());
  ASSERT_EQ(m.height(), 3) << "never grew to three levels in " << step << " steps";
  m.Reopen();
  for (int i = 0; i < 800 && !::testing::Test::HasFailure(); ++i) {
    run(20, 20);
  }
  ASSERT_FALSE(::testing::Test::HasFailure());
  m.Reopen();
  bool reopened = false;
  while (m.size() > 0 && step < 3 * kMaxSteps && !::testing::Test::HasFailure()) {
    run(4, 150);
    if (!reopened && m.height() < 3) {
      m.Reopen();  // first reopen after the tree lost its third level
      reopened = true;
    }
  }
  ASSERT_FALSE(::testing::Test::HasFailure());
  ASSERT_EQ(m.size(), 0u);
  ::testing::Test::RecordProperty("steps", step);
  m.Reopen();
  EXPECT_EQ(m.height(), 0);
  EXPECT_EQ(m.pages(), 0);
  EXPECT_EQ(m.max_height(), 3);
}

// Both model tests run in a fresh folder with a fresh engine, and go through
// the same life: create, grow, churn, shrink, close.
class ModelTest : public ::testing::TestWithParam<ModelCase> {
 protected:
  void SetUp() override { INITKEYFILE(); }

  template <typename Model>
  void Live() {
    const ModelCase& c = GetParam();
    struct Caches {
      explicit Caches(bool tiny) {
        if (tiny) {
          SetDefaultFileCacheCapacity(2 * kFileCacheBlock);
        }
      }
      ~Caches() { SetDefaultFileCacheCapacity(0); }
    } caches(c.tiny_caches);
    Guarded([&] {
      Model m(c.keyl, c.seed, c.alphabet, c.maxkey);
      m.Create();
      if (!::testing::Test::HasFailure()) {
        GrowChurnShrink(m);
      }
      m.Close();
    });
  }

  testing_support::TempDir dir_;
  testing_support::ScopedCwd cwd_{dir_.path()};
  NoSyncEnv env_;
};

class DatasetModelTest : public ModelTest {};

TEST_P(DatasetModelTest, MatchesOrderedMapFromEmptyToThreeLevelsAndBack) {
  Live<DatasetModel>();
}

INSTANTIATE_TEST_SUITE_P(
    KeyLengths, DatasetModelTest,
    ::testing::Values(ModelCase{"Key12", 12, 20240611u, "ABCDEFGH.\xE9 ", 14},
                      ModelCase{"Key3", 3, 19890821u, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123\xE9", 4},
                      ModelCase{"Key5TinyCaches", 5, 19900115u, "ABCDEFGHIJKLMNOP\xE9", 6, true}),
    [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Duplicates allowed, through the index operations themselves (the dataset
// layer never makes such an index). Data references are arbitrary numbers.

class DuplicateModel {
 public:
  DuplicateModel(std::uint8_t keyl, std::uint32_t seed, std::string alphabet, int maxkey)
      : keyl_(keyl),
        rng_(seed),
        alphabet_(std::move(alphabet)),
        maxkey_(maxkey),
        sorted_(SortedKeys(rng_, alphabet_, maxkey_, 6000)) {}

  void SetGrowing(bool growing) { growing_ = growing; }

  void Create() {
    MakeIndex(idx_, FILENAME(kIdx), keyl_, DUPLICATES);
    ASSERT_TRUE(DefaultEngine().OK);
    open_ = true;
  }
  void Reopen() {
    CloseIndex(idx_);
    open_ = false;
    Verify();
    OpenIndex(idx_, FILENAME(kIdx), keyl_, DUPLICATES);
    ASSERT_TRUE(DefaultEngine().OK);
    open_ = true;
    at_.reset();
    WalkAll();
  }
  void Close() {
    if (open_) {
      CloseIndex(idx_);
    }
    open_ = false;
  }

  void Step(int insert_weight, int delete_weight) {
    const int total = insert_weight + delete_weight + 30;
    int r = Roll(rng_, total);
    if (r < insert_weight) {
      // Often a key already present, so that duplicates pile up.
      std::string k = keys_.empty() || Roll(rng_, 2) == 0 ? Fresh() : Probe();
      if (k.empty()) {
        k = Fresh();
      }
      return Add(k, 1 + Roll(rng_, 40));
    }
    r -= insert_weight;
    if (r < delete_weight) {
      if (entries_.empty() || Roll(rng_, 8) == 0) {
        return Delete(Probe(), 1 + Roll(rng_, 40));
      }
      const Entry e = entries_.Pick(rng_);
      return Delete(e.first, e.second);
    }
    r -= delete_weight;
    if (r < 8) {
      return Find(Probe(), false);
    }
    if (r < 14) {
      return Find(Probe(), true);
    }
    if (r < 28) {
      return Next();
    }
    CLEARKEY(idx_);
    at_.reset();
  }

  void Verify() {
    if (open_) {
      FlushIndex(idx_);
    }
    CheckOptions options;
    options.keyl = keyl_;
    options.duplicates = true;
    const CheckResult r = CheckIndexFile(kIdx, options);
    ASSERT_TRUE(r.sound()) << r.Describe();
    ASSERT_EQ(r.keys, static_cast<std::int64_t>(model_.size()));
    max_height_ = std::max(max_height_, r.height);
    height_ = r.height;
    pages_ = r.pages;
  }

  void WalkAll() {
    CLEARKEY(idx_);
    auto it = model_.begin();
    for (;;) {
      std::int32_t dr = -5;
      AnyKey key("unchanged");
      NextKey(idx_, dr, key);
      if (!DefaultEngine().OK) {
        break;
      }
      ASSERT_NE(it, model_.end()) << "walk returns more entries than stored";
      ASSERT_EQ(key.str(), it->first);
      ASSERT_EQ(dr, it->second);
      ++it;
    }
    ASSERT_EQ(it, model_.end()) << "walk ended early";
    at_.reset();
  }

  std::size_t size() const { return model_.size(); }
  int height() const { return height_; }
  int max_height() const { return max_height_; }
  std::int64_t pages() const { return pages_; }

 private:
  static constexpr const char* kIdx = "DUPS.IDX";

  std::string Cut(const std::string& k) const { return k.substr(0, keyl_); }
  // While growing, mostly the next key of an ascending run.
  std::string Fresh() {
    if (growing_ && next_ < sorted_.size() && Roll(rng_, 3) != 0) {
      return sorted_[next_++];
    }
    return RandomKey(rng_, alphabet_, maxkey_);
  }
  std::string Probe() { return ProbeKey(rng_, keys_, alphabet_, maxkey_); }

  void Add(const std::string& k, std::int32_t dr) {
    SCOPED_TRACE("AddKey " + k + " " + std::to_string(dr));
    const std::string t = Cut(k);
    AnyKey key(k);
    std::int32_t ref = dr;
    AddKey(idx_, ref, key);
    const bool inserted = model_.insert({t, dr}).second;
    EXPECT_EQ(DefaultEngine().OK, inserted);
    EXPECT_EQ(key.str(), t);
    if (inserted) {
      entries_.Add({t, dr});
      keys_.Add(t);
    }
    at_.reset();
  }

  void Delete(const std::string& k, std::int32_t dr) {
    SCOPED_TRACE("DeleteKey " + k + " " + std::to_string(dr));
    const std::string t = Cut(k);
    AnyKey key(k);
    std::int32_t ref = dr;
    DeleteKey(idx_, ref, key);
    const bool erased = model_.erase({t, dr}) == 1;
    EXPECT_EQ(DefaultEngine().OK, erased);
    EXPECT_EQ(ref, dr);
    EXPECT_EQ(key.str(), t);
    if (erased) {
      entries_.Remove({t, dr});
      // The key stays pickable only while some entry still has it.
      auto it = model_.lower_bound({t, INT32_MIN});
      if (it == model_.end() || it->first != t) {
        keys_.Remove(t);
      }
    }
    at_.reset();
  }

  // FindKey (search = false) or SearchKey: both end on the first entry whose
  // key is not less than the one given.
  void Find(const std::string& k, bool search) {
    SCOPED_TRACE(std::string(search ? "SearchKey " : "FindKey ") + k);
    const std::string t = Cut(k);
    AnyKey key(k);
    std::int32_t dr = -5;
    if (search) {
      SearchKey(idx_, dr, key);
    } else {
      FindKey(idx_, dr, key);
    }
    auto it = model_.lower_bound({t, INT32_MIN});
    if (it == model_.end()) {
      EXPECT_FALSE(DefaultEngine().OK);
      EXPECT_EQ(key.str(), t);
      EXPECT_EQ(dr, -5);
      at_.reset();
      return;
    }
    EXPECT_EQ(DefaultEngine().OK, search || it->first == t);
    EXPECT_EQ(key.str(), it->first);
    EXPECT_EQ(dr, it->second);
    at_ = *it;
  }

  void Next() {
    SCOPED_TRACE("NextKey");
    AnyKey key("unchanged");
    std::int32_t dr = -5;
    NextKey(idx_, dr, key);
    auto it = at_ ? model_.upper_bound(*at_) : model_.begin();
    if (it == model_.end()) {
      EXPECT_FALSE(DefaultEngine().OK);
      EXPECT_EQ(key.str(), "unchanged");
      EXPECT_EQ(dr, -5);
      at_.reset();
      return;
    }
    EXPECT_TRUE(DefaultEngine().OK);
    EXPECT_EQ(key.str(), it->first);
    EXPECT_EQ(dr, it->second);
    at_ = *it;
  }

  const std::uint8_t keyl_;
  std::mt19937 rng_;
  const std::string alphabet_;
  const int maxkey_;
  const std::vector<std::string> sorted_;
  std::size_t next_ = 0;
  bool growing_ = false;
  INDEXFILE idx_;
  bool open_ = false;
  std::set<Entry, EntryLess> model_;
  Pool<Entry, EntryLess> entries_;
  Pool<std::string, KeyLess> keys_;
  std::optional<Entry> at_;  // the current entry; empty = before the first
  int height_ = 0;
  int max_height_ = 0;
  std::int64_t pages_ = 0;
};

class DuplicateModelTest : public ModelTest {};

TEST_P(DuplicateModelTest, MatchesOrderedSetFromEmptyToThreeLevelsAndBack) {
  Live<DuplicateModel>();
}

INSTANTIATE_TEST_SUITE_P(
    KeyLengths, DuplicateModelTest,
    ::testing::Values(ModelCase{"Key12", 12, 7031u, "ABCD\xE9", 14},
                      ModelCase{"Key3", 3, 5928u, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 4}),
    [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keyfile
