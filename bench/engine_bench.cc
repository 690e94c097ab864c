// The keyed-file engine through the dataset layer against SQLite on one
// workload: N random 12-character keys with 46-byte records; insert all,
// read all by key in random order, one full walk in key order, delete all.
// Rows are named alike (BM_Keyfile_Insert/5000, BM_Sqlite_Insert/journaled/5000,
// BM_Sqlite_Insert/unjournaled/5000).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "keyfile/dataset.h"
#include "keyfile/index_file.h"
#include "keyfile/status.h"

namespace {

namespace fs = std::filesystem;

// Times two storage engines on identical data: GetWorkload builds the keys, records and orders
// once for each size, and every row of that size reuses them. The keyfile rows share one static
// dataset and read engine->OK after a call to learn whether it worked, while the SQLite rows open
// their own Db and prepared Stmt. Read, walk and delete rows fill a store before the timed loop.
// Each row checks its result and reports an error instead of a time if keys were lost. File names
// are relative, so main enters a BenchDir before running anything.
constexpr std::uint16_t kRecLen = 46;
constexpr std::uint8_t kKeyLen = 12;
using Record = std::array<std::uint8_t, kRecLen>;

// The workload of one size, made once: keys in insertion order, and the
// orders in which they are read and deleted.
struct Workload {
  // The keys are distinct, and records[i] belongs to keys[i]. The two orders are shuffled copies
  // of the keys and have no matching record index.
  std::vector<std::string> keys;
  std::vector<std::string> read_order;
  std::vector<std::string> delete_order;
  std::vector<Record> records;
};

const Workload& GetWorkload(int n) {
  static std::map<int, Workload> cache;
  // The returned reference stays valid while further sizes are added, because std::map does not
  // move its elements.
  auto it = cache.find(n);
  if (it != cache.end()) {
    return it->second;
  }
  Workload w;
  // The seed depends on n alone, so each run of the program makes the same workload for a size.
  // The unsigned product may wrap, which is well defined.
  std::mt19937 rng(static_cast<std::uint32_t>(n) * 2654435761u);
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-";
  // The upper bound is inclusive and sizeof counts the closing NUL, hence minus 2: 39 characters
  // give sizeof 40 and indexes 0 to 38.
  std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kChars) - 2);
  std::set<std::string> seen;
  while (static_cast<int>(w.keys.size()) < n) {
    std::string k(kKeyLen, ' ');
    for (char& c : k) {
      c = kChars[pick(rng)];
    }
    // A repeated key is dropped and the loop draws again, so exactly n distinct keys result. The
    // count checks in the rows rely on that.
    if (seen.insert(k).second) {
      w.keys.push_back(k);
    }
  }
  for (int i = 0; i < n; ++i) {
    Record r{};
    for (auto& b : r) {
      b = static_cast<std::uint8_t>(rng());
    }
    r[0] = r[1] = r[2] = r[3] = 0;
    w.records.push_back(r);
  }
  // Both shuffles go on drawing from the same generator, after the keys and records. Moving a step
  // would change the workload of every size.
  w.read_order = w.keys;
  std::shuffle(w.read_order.begin(), w.read_order.end(), rng);
  w.delete_order = w.keys;
  std::shuffle(w.delete_order.begin(), w.delete_order.end(), rng);
  return cache.emplace(n, std::move(w)).first->second;
}

// A private folder, made the current directory so that the engine's file
// names stay short.
class BenchDir {
 public:
  BenchDir() {
    // The process number keeps two runs at the same time out of each other's folder.
    path_ = fs::temp_directory_path() / ("kvx-bench-" + std::to_string(getpid()));
    fs::create_directories(path_);
    fs::current_path(path_);
  }
  ~BenchDir() {
    // The process leaves the folder before removing it, as some systems refuse to delete a current
    // directory. The error_code forms keep a failure from throwing out of the destructor.
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(path_, ec);
  }
  // A copy's destructor would remove the folder while the first object still uses it.
  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;

 private:
  fs::path path_;
};

// A file that does not exist is no error for fs::remove, and the error_code form keeps other
// failures from throwing.
void RemoveIfThere(const char* name) {
  std::error_code ec;
  fs::remove(name, ec);
}

// ---------------------------------------------------------------- keyfile

constexpr const char* kDat = "BENCH.DAT";
constexpr const char* kIdx = "BENCH.IDX";

// The page cache knows a dataset by its address, so it stays put.
keyfile::DATASET& Dataset() {
  // All keyfile rows work on this one object, so each row closes it before the next creates or
  // opens it.
  static keyfile::DATASET ds;
  return ds;
}

// The record and key lengths must be the same here and in KeyfileOpen, since both describe the
// same pair of files.
void KeyfileCreate() {
  keyfile::KFCreate(Dataset(), keyfile::FILENAME(kDat), kRecLen, keyfile::FILENAME(kIdx), kKeyLen);
}

void KeyfileOpen() {
  keyfile::KFOpen(Dataset(), keyfile::FILENAME(kDat), kRecLen, keyfile::FILENAME(kIdx), kKeyLen);
}

// Stops at the first insert the engine refuses and leaves the dataset open, so closing is up to
// the caller on success and on failure.
bool KeyfileInsertAll(const Workload& w) {
  for (std::size_t i = 0; i < w.keys.size(); ++i) {
    keyfile::AnyKey key(w.keys[i]);
    keyfile::KFInsert(Dataset(), w.records[i].data(), key);
    if (!Dataset().engine->OK) {
      return false;
    }
  }
  return true;
}

// Leaves a closed dataset holding the whole workload.
void KeyfileFill(const Workload& w) {
  KeyfileCreate();
  // The result is not looked at here. A short fill shows up later, when the read, walk and delete
  // rows compare their counts with the size.
  KeyfileInsertAll(w);
  keyfile::KFClose(Dataset());
}

void BM_Keyfile_Insert(benchmark::State& state) {
  const Workload& w = GetWorkload(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Into new files, as the SQLite rows insert into a new database: a
    // create over old files first saves them in the journal.
    state.PauseTiming();
    RemoveIfThere(kDat);
    RemoveIfThere(kIdx);
    state.ResumeTiming();
    // Creating and closing are timed along with the inserts, so work the engine leaves until the
    // close is included.
    KeyfileCreate();
    const bool ok = KeyfileInsertAll(w);
    keyfile::KFClose(Dataset());
    // Tested only after the close, so a failed pass does not leave the shared dataset open.
    if (!ok) {
      state.SkipWithError("insert failed");
    }
  }
  // Counting keys rather than passes gives a rate that can be compared between sizes.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Keyfile_Read(benchmark::State& state) {
  const Workload& w = GetWorkload(static_cast<int>(state.range(0)));
  // Filling and opening lie outside the loop and are not timed. The dataset then stays open for
  // all passes.
  KeyfileFill(w);
  KeyfileOpen();
  Record buf;
  for (auto _ : state) {
    std::int64_t found = 0;
    for (const std::string& k : w.read_order) {
      keyfile::AnyKey key(k);
      keyfile::KFRead(Dataset(), buf.data(), key, keyfile::EXACTMATCH);
      found += Dataset().engine->OK ? 1 : 0;
    }
    if (found != state.range(0)) {
      state.SkipWithError("a key was not found");
    }
    benchmark::DoNotOptimize(buf);
  }
  keyfile::KFClose(Dataset());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Keyfile_Walk(benchmark::State& state) {
  const Workload& w = GetWorkload(static_cast<int>(state.range(0)));
  KeyfileFill(w);
  KeyfileOpen();
  Record buf;
  for (auto _ : state) {
    // Puts the position back before the first key. Without it, a second pass would go on from the
    // end of the previous walk.
    keyfile::KFRESET(Dataset());
    std::int64_t seen = 0;
    keyfile::AnyKey key;
    for (;;) {
      keyfile::KFNext(Dataset(), buf.data(), key);
      // The end of the keys and a failed read both end the loop here, so the count below is what
      // reveals a walk that stopped early.
      if (!Dataset().engine->OK) {
        break;
      }
      ++seen;
    }
    if (seen != state.range(0)) {
      state.SkipWithError("the walk missed keys");
    }
    benchmark::DoNotOptimize(buf);
  }
  keyfile::KFClose(Dataset());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Keyfile_Delete(benchmark::State& state) {
  const Workload& w = GetWorkload(static_cast<int>(state.range(0)));
  KeyfileFill(w);
  // Every pass empties the dataset, so a full copy is kept to start the next one from. KeyfileFill
  // has closed the files, so the copies are complete.
  fs::copy_file(kDat, "FULL.DAT", fs::copy_options::overwrite_existing);
  fs::copy_file(kIdx, "FULL.IDX", fs::copy_options::overwrite_existing);
  for (auto _ : state) {
    // Restoring the files is not timed, and it happens while the dataset is closed. The open, the
    // deletes and the close are timed.
    state.PauseTiming();
    fs::copy_file("FULL.DAT", kDat, fs::copy_options::overwrite_existing);
    fs::copy_file("FULL.IDX", kIdx, fs::copy_options::overwrite_existing);
    state.ResumeTiming();
    KeyfileOpen();
    std::int64_t deleted = 0;
    for (const std::string& k : w.delete_order) {
      keyfile::AnyKey key(k);
      keyfile::KFDelete(Dataset(), key);
      deleted += Dataset().engine->OK ? 1 : 0;
    }
    keyfile::KFClose(Dataset());
    if (deleted != state.range(0)) {
      state.SkipWithError("a delete failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// ----------------------------------------------------------------- SQLite

constexpr const char* kDb = "BENCH.DB";

// Owns the connection. sqlite3_close refuses while a statement is unfinalized, so a Stmt has to be
// declared after its Db and is then destroyed first.
struct Db {
  sqlite3* db = nullptr;
  ~Db() {
    if (db != nullptr) {
      sqlite3_close(db);
    }
  }
  // Drops the result code. Where a failure has to be noticed, as at COMMIT, sqlite3_exec is called
  // directly instead.
  void Exec(const char* sql) const { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
};

struct Stmt {
  sqlite3_stmt* st = nullptr;
  // The length -1 reads the text up to its NUL. If preparing fails, st stays null, which
  // sqlite3_finalize accepts.
  Stmt(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &st, nullptr); }
  ~Stmt() { sqlite3_finalize(st); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
};

// How SQLite is set up for a row.
struct SqliteSetup {
  const char* journal_mode;
  const char* synchronous;
  // cache_size in KiB (SQLite's negative form); 0 leaves SQLite's default.
  int cache_kib;
  // Whether the table is made inside the insert's transaction.
  bool create_in_transaction;
};

// As the engine runs: a rollback journal, synced at each commit, and a page
// cache as large as the engine's two file caches (8 MiB each); the engine's
// page copies are a second, unpacked form of index pages already cached.
constexpr SqliteSetup kJournaled{"DELETE", "FULL", 16384, true};
// Neither journal nor syncs, SQLite's default cache.
constexpr SqliteSetup kUnjournaled{"OFF", "OFF", 0, false};

// The synchronous and cache settings last only as long as a connection, so every open has to pass
// through here, also when the database already exists.
bool SqliteOpen(Db* d, const SqliteSetup& setup) {
  if (sqlite3_open(kDb, &d->db) != SQLITE_OK) {
    return false;
  }
  d->Exec((std::string("PRAGMA journal_mode=") + setup.journal_mode).c_str());
  d->Exec((std::string("PRAGMA synchronous=") + setup.synchronous).c_str());
  if (setup.cache_kib != 0) {
    // 16384 becomes cache_size=-16384, which is 16 MiB. Without the minus sign SQLite would take
    // the number as pages.
    d->Exec(("PRAGMA cache_size=-" + std::to_string(setup.cache_kib)).c_str());
  }
  return true;
}

bool SqliteInsertAll(const Db& d, const Workload& w, const SqliteSetup& setup) {
  // WITHOUT ROWID keeps the rows in the primary key's own tree, so a lookup or an ordered walk
  // needs no second tree.
  constexpr const char* kCreate =
      "CREATE TABLE counts(name TEXT PRIMARY KEY, rec BLOB) WITHOUT ROWID";
  if (!setup.create_in_transaction) {
    d.Exec(kCreate);
  }
  // One transaction spans all inserts. Otherwise each row would commit by itself, with its own
  // syncs in the journaled setup.
  d.Exec("BEGIN");
  if (setup.create_in_transaction) {
    d.Exec(kCreate);
  }
  // Prepared only once the table exists in either setup, since preparing against a missing table
  // fails. The null test on the next line catches that.
  Stmt ins(d.db, "INSERT INTO counts(name, rec) VALUES(?1, ?2)");
  bool ok = ins.st != nullptr;
  for (std::size_t i = 0; ok && i < w.keys.size(); ++i) {
    // SQLITE_STATIC makes SQLite use the bytes in place. The workload is cached for the whole
    // program, so they outlive the statement.
    sqlite3_bind_text(ins.st, 1, w.keys[i].data(), kKeyLen, SQLITE_STATIC);
    sqlite3_bind_blob(ins.st, 2, w.records[i].data(), kRecLen, SQLITE_STATIC);
    ok = sqlite3_step(ins.st) == SQLITE_DONE;
    sqlite3_reset(ins.st);
  }
  // COMMIT stands left of the && so that it runs even after a failed insert and the transaction
  // does not stay open.
  ok = sqlite3_exec(d.db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
  return ok;
}

void SqliteFill(const Workload& w, const SqliteSetup& setup) {
  RemoveIfThere(kDb);
  // The connection closes when this function returns, before the callers reopen or copy the file.
  Db d;
  if (SqliteOpen(&d, setup)) {
    SqliteInsertAll(d, w, setup);
  }
}

void BM_Sqlite_Insert(benchmark::State& state, const SqliteSetup& setup) {
  const Workload& w = GetWorkload(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    RemoveIfThere(kDb);
    state.ResumeTiming();
    // Declared inside the loop, so the close at the end of each pass is timed, as KFClose is, and
    // the file is free to be removed in the next pass.
    Db d;
    if (!SqliteOpen(&d, setup) || !SqliteInsertAll(d, w, setup)) {
      state.SkipWithError("insert failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Sqlite_Read(benchmark::State& state, const SqliteSetup& setup) {
  const Workload& w = GetWorkload(static_cast<int>(state.range(0)));
  SqliteFill(w, setup);
  Db d;
  SqliteOpen(&d, setup);
  Stmt sel(d.db, "SELECT rec FROM counts WHERE name = ?1");
  Record buf{};
  for (auto _ : state) {
    // One transaction around all lookups saves taking and releasing the file lock for every key.
    d.Exec("BEGIN");
    std::int64_t found = 0;
    for (const std::string& k : w.read_order) {
      sqlite3_bind_text(sel.st, 1, k.data(), kKeyLen, SQLITE_STATIC);
      if (sqlite3_step(sel.st) == SQLITE_ROW) {
        // The blob pointer is valid only until the statement is stepped or reset, so the record is
        // copied out first.
        std::copy_n(static_cast<const std::uint8_t*>(sqlite3_column_blob(sel.st, 0)), kRecLen,
                    buf.begin());
        ++found;
      }
      sqlite3_reset(sel.st);
    }
    d.Exec("COMMIT");
    if (found != state.range(0)) {
      state.SkipWithError("a key was not found");
    }
    benchmark::DoNotOptimize(buf);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Sqlite_Walk(benchmark::State& state, const SqliteSetup& setup) {
  const Workload& w = GetWorkload(static_cast<int>(state.range(0)));
  SqliteFill(w, setup);
  Db d;
  SqliteOpen(&d, setup);
  // The order asked for is that of the primary key, so SQLite can walk the table without sorting.
  Stmt all(d.db, "SELECT name, rec FROM counts ORDER BY name");
  Record buf{};
  for (auto _ : state) {
    d.Exec("BEGIN");
    std::int64_t seen = 0;
    while (sqlite3_step(all.st) == SQLITE_ROW) {
      std::copy_n(static_cast<const std::uint8_t*>(sqlite3_column_blob(all.st, 1)), kRecLen,
                  buf.begin());
      // Fetches the name as well, because KFNext hands back a key with each record.
      benchmark::DoNotOptimize(sqlite3_column_text(all.st, 0));
      ++seen;
    }
    sqlite3_reset(all.st);
    d.Exec("COMMIT");
    if (seen != state.range(0)) {
      state.SkipWithError("the walk missed rows");
    }
    benchmark::DoNotOptimize(buf);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Sqlite_Delete(benchmark::State& state, const SqliteSetup& setup) {
  const Workload& w = GetWorkload(static_cast<int>(state.range(0)));
  SqliteFill(w, setup);
  // SqliteFill has closed the database, so this single file holds all of it.
  fs::copy_file(kDb, "FULL.DB", fs::copy_options::overwrite_existing);
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file("FULL.DB", kDb, fs::copy_options::overwrite_existing);
    state.ResumeTiming();
    Db d;
    SqliteOpen(&d, setup);
    std::int64_t deleted = 0;
    {
      Stmt del(d.db, "DELETE FROM counts WHERE name = ?1");
      d.Exec("BEGIN");
      for (const std::string& k : w.delete_order) {
        sqlite3_bind_text(del.st, 1, k.data(), kKeyLen, SQLITE_STATIC);
        if (sqlite3_step(del.st) == SQLITE_DONE) {
          // A delete that matches no row also ends with SQLITE_DONE. Adding the number of changed
          // rows counts 1 for a deleted key and 0 for a missing one.
          deleted += sqlite3_changes(d.db);
        }
        sqlite3_reset(del.st);
      }
      if (sqlite3_exec(d.db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        // No size equals -1, so a failed commit is caught by the same comparison as a missing row.
        deleted = -1;
      }
    }
    if (deleted != state.range(0)) {
      state.SkipWithError("a delete failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// One name gives three benchmarks at two sizes, six rows in all. The name is pasted onto
// BM_Keyfile_ and BM_Sqlite_, so functions with both prefixes must exist.
#define KVX_ROWS(name)                                                                 \
  BENCHMARK(BM_Keyfile_##name)->Arg(5000)->Arg(100000)->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(BM_Sqlite_##name, journaled, kJournaled)                           \
      ->Arg(5000)                                                                      \
      ->Arg(100000)                                                                    \
      ->Unit(benchmark::kMillisecond);                                                 \
  BENCHMARK_CAPTURE(BM_Sqlite_##name, unjournaled, kUnjournaled)                       \
      ->Arg(5000)                                                                      \
      ->Arg(100000)                                                                    \
      ->Unit(benchmark::kMillisecond)

KVX_ROWS(Insert);
// Insert alone at the size of the many-names log's 200,000 names: what they
// cost the engine before any log is read.
BENCHMARK(BM_Keyfile_Insert)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Sqlite_Insert, journaled, kJournaled)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond);
KVX_ROWS(Read);
KVX_ROWS(Walk);
KVX_ROWS(Delete);

}  // namespace

int main(int argc, char** argv) {
  // The engine is set up before any row touches a dataset. Arguments are checked before the folder
  // is made, so a mistyped option leaves nothing behind.
  keyfile::INITKEYFILE();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  // Has to live until the last row has finished, because its destructor deletes the files the rows
  // work on.
  BenchDir dir;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
