// Arbitrary bytes as a dataset's index file and data file, then the dataset
// operations on them. Input layout: two 16-bit little-endian lengths (index,
// data), the index bytes, the data bytes, then operation pairs (code, key).
#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/harness.h"
#include "fuzz/targets.h"
#include "keyfile/check.h"
#include "keyfile/config.h"
#include "keyfile/dataset.h"
#include "keyfile/index_file.h"

namespace kvx_fuzz {

namespace {

constexpr std::uint16_t kRecLen = 46;
constexpr std::uint8_t kKeyLen = 12;
constexpr std::size_t kMaxOperations = 512;

using Record = std::array<std::uint8_t, kRecLen>;

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : p_(data), left_(size) {}
  std::size_t Length() {
    std::size_t n = 0;
    if (left_ >= 2) {
      n = static_cast<std::size_t>(p_[0] | (p_[1] << 8));
      Skip(2);
    }
    return n;
  }
  std::string_view Bytes(std::size_t n) {
    n = std::min(n, left_);
    const std::string_view s(reinterpret_cast<const char*>(p_), n);
    Skip(n);
    return s;
  }
  bool Done() const { return left_ < 2; }
  std::uint8_t Byte() {
    const std::uint8_t b = left_ > 0 ? *p_ : 0;
    Skip(1);
    return b;
  }

 private:
  void Skip(std::size_t n) {
    n = std::min(n, left_);
    p_ += n;
    left_ -= n;
  }
  const std::uint8_t* p_;
  std::size_t left_;
};

// Keys an operation on a run of keys names at once: enough to fill, split
// and then empty a page in a few operations.
constexpr unsigned kRunLength = 48;
constexpr unsigned kGeneratedKeys = 1000;

// One of many distinct file names, in key order of n.
keyfile::AnyKey GeneratedKey(unsigned n) {
  char name[16];
  std::snprintf(name, sizeof name, "K%03u.ZIP    ", n % kGeneratedKeys);
  return keyfile::AnyKey(std::string_view(name, 12));
}

// The key an operation names: a generated file name; a few odd forms; or a
// key the walk met.
keyfile::AnyKey PickKey(std::uint8_t sel, const std::vector<std::string>& walked) {
  static const char* const kOdd[] = {
      "",     "A",  "ZZZZZZZZZZZZ",          "\xff\xff\xff", "A.ZIP       ", "K000.ZIP",     "K0",
      "FILE", " ",  "THIS.NAME.IS.TOO.LONG", ".ZIP",         "\x01",         "K127.ZIP    ", "M",
      "Z",    "K1",
  };
  if (sel < 192) {
    return GeneratedKey(sel);
  }
  if (sel < 224 || walked.empty()) {
    return keyfile::AnyKey(kOdd[sel % 16]);
  }
  return keyfile::AnyKey(walked[sel % walked.size()]);
}

// Walks the whole index in key order, at most limit steps, collecting each
// key and its record; false when the walk would not end by then.
bool Walk(keyfile::DATASET& ds, std::int64_t limit, std::map<std::string, Record>* entries,
          std::vector<std::string>* keys) {
  keyfile::KFRESET(ds);
  for (std::int64_t i = 0; i <= limit; ++i) {
    keyfile::AnyKey key;
    Record rec{};
    keyfile::KFNext(ds, rec.data(), key);
    if (!ds.engine->OK) {
      return true;
    }
    keys->push_back(key.str());
    (*entries)[key.str()] = rec;
  }
  return false;
}

// What a sound dataset must hold after each operation, kept for as long as
// the operations name only full-length keys, whose meaning is plain.
class Model {
 public:
  Model(bool active, std::map<std::string, Record> entries)
      : active_(active), entries_(std::move(entries)) {}
  bool active() const { return active_; }
  const std::map<std::string, Record>& entries() const { return entries_; }

  // Stops checking once a key of another length is used.
  void Use(const keyfile::AnyKey& key) {
    if (key.size() != kKeyLen) {
      active_ = false;
    }
  }
  bool Has(const std::string& key) const { return entries_.count(key) != 0; }

  void ExpectFound(const char* op, const std::string& key, bool expected) const {
    if (active_ && keyfile::DefaultEngine().OK != expected) {
      Finding(std::string(op) + " of '" + key + "' gave OK " +
              (keyfile::DefaultEngine().OK ? "true" : "false"));
    }
  }
  void ExpectRecord(const std::string& key, const Record& got) const {
    if (!active_) {
      return;
    }
    const auto it = entries_.find(key);
    if (it != entries_.end() && it->second != got) {
      Finding("KFRead of '" + key + "' gave another record than was stored");
    }
  }
  void Put(const std::string& key, const Record& rec) { entries_[key] = rec; }
  void Erase(const std::string& key) { entries_.erase(key); }

 private:
  bool active_;
  std::map<std::string, Record> entries_;
};

void Insert(keyfile::DATASET& ds, Model& model, Record& rec, keyfile::AnyKey& key) {
  model.Use(key);
  const std::string k = key.str();
  const bool had = model.Has(k);
  keyfile::KFInsert(ds, rec.data(), key);
  model.ExpectFound("KFInsert", k, !had);
  if (!had) {
    model.Put(k, rec);
  }
}

void Delete(keyfile::DATASET& ds, Model& model, keyfile::AnyKey& key) {
  model.Use(key);
  const std::string k = key.str();
  keyfile::KFDelete(ds, key);
  model.ExpectFound("KFDelete", k, model.Has(k));
  model.Erase(k);
}

void Operate(keyfile::DATASET& ds, Input& in, const std::vector<std::string>& walked,
             Model& model) {
  Record rec{};
  for (std::size_t n = 0; n < kMaxOperations && !in.Done(); ++n) {
    const std::uint8_t code = in.Byte();
    const std::uint8_t sel = in.Byte();
    keyfile::AnyKey key = PickKey(sel, walked);
    const std::string k = key.str();
    rec[0] = code;
    rec[1] = static_cast<std::uint8_t>(n);
    switch (code % 12) {
      case 0: {
        model.Use(key);
        Record got{};
        keyfile::KFRead(ds, got.data(), key, keyfile::EXACTMATCH);
        model.ExpectFound("KFRead", k, model.Has(k));
        if (ds.engine->OK) {
          model.ExpectRecord(k, got);
        }
        break;
      }
      case 1:
        keyfile::KFRead(ds, rec.data(), key, keyfile::PARTIALMATCH);
        break;
      case 2:
      case 3:
        Insert(ds, model, rec, key);
        break;
      case 4:
        Delete(ds, model, key);
        break;
      case 5:
        model.Use(key);
        keyfile::KFWrite(ds, rec.data(), key);
        model.Put(k, rec);
        break;
      case 6:
        model.Use(key);
        keyfile::KFUpdate(ds, rec.data(), key);
        model.ExpectFound("KFUpdate", k, model.Has(k));
        if (model.Has(k)) {
          model.Put(k, rec);
        }
        break;
      case 7:
        keyfile::KFNext(ds, rec.data(), key);
        break;
      case 8:
        keyfile::KFRESET(ds);
        break;
      case 9:
        keyfile::KFFlush(ds);
        break;
      case 10:
      case 11:
        for (unsigned i = 0; i < kRunLength; ++i) {
          key = GeneratedKey(sel * 4U + i);
          if (code % 12 == 10) {
            Insert(ds, model, rec, key);
          } else {
            Delete(ds, model, key);
          }
        }
        break;
    }
  }
}

}  // namespace

int FuzzEngine(const std::uint8_t* data, std::size_t size) {
  static Scratch scratch("engine");
  scratch.Reset();
  Input in(data, size);
  const std::size_t index_len = in.Length();
  const std::size_t data_len = in.Length();
  const std::string index_bytes(in.Bytes(index_len));
  const std::string data_bytes(in.Bytes(data_len));
  scratch.Write("FILENBR.IDX", index_bytes);
  scratch.Write("FILENBR.DAT", data_bytes);

  keyfile::CheckOptions options;
  options.keyl = kKeyLen;
  options.reclen = kRecLen;
  const keyfile::CheckResult before =
      keyfile::CheckDataset(scratch.File("FILENBR.DAT"), scratch.File("FILENBR.IDX"), options);

  bool closed = false;
  const int code = RunConfined(
      [&](const std::vector<std::string>&) {
        keyfile::INITKEYFILE();
        keyfile::DATASET ds;
        keyfile::KFOpen(ds, keyfile::FILENAME("FILENBR.DAT"), kRecLen,
                        keyfile::FILENAME("FILENBR.IDX"), kKeyLen);
        if (!ds.engine->OK) {
          return;
        }
        // Each index record holds one page of at most PAGESIZE entries, so
        // a longer walk can only be going round in circles.
        const std::size_t page_bytes =
            keyfile::PAGEOVERHEAD + keyfile::PAGESIZE * (kKeyLen + keyfile::ITEMOVERHEAD);
        const auto limit =
            static_cast<std::int64_t>(index_bytes.size() / page_bytes + 2) * keyfile::PAGESIZE;
        std::map<std::string, Record> entries;
        std::vector<std::string> walked;
        if (!Walk(ds, limit, &entries, &walked)) {
          Finding("a walk over the index does not end");
        }
        if (before.sound()) {
          if (static_cast<std::int64_t>(walked.size()) != before.keys) {
            Finding("the walk met " + std::to_string(walked.size()) + " of " +
                    std::to_string(before.keys) + " keys");
          }
          for (std::size_t i = 1; i < walked.size(); ++i) {
            if (!(walked[i - 1] < walked[i])) {
              Finding("the walk is out of key order");
            }
          }
        }
        Model model(before.sound(), std::move(entries));
        Operate(ds, in, walked, model);
        if (model.active()) {
          // The index in key order holds exactly what was stored.
          std::map<std::string, Record> now;
          std::vector<std::string> keys;
          if (!Walk(ds, static_cast<std::int64_t>(model.entries().size()) + 1, &now, &keys) ||
              now != model.entries()) {
            Finding("after the operations the walk disagrees with what was stored");
          }
        }
        keyfile::KFClose(ds);
        closed = true;
      },
      {}, scratch.path());
  if (code != 0 && code != 255) {
    Finding("the engine ended with code " + std::to_string(code));
  }
  // Only damage may end a run on a file system that does not fail.
  if (code == 255 && before.sound()) {
    Finding("a fatal error on a sound dataset:\n" + scratch.Read("KEYFILE.ERR"));
  }
  if (closed && before.sound()) {
    const keyfile::CheckResult after =
        keyfile::CheckDataset(scratch.File("FILENBR.DAT"), scratch.File("FILENBR.IDX"), options);
    if (!after.sound()) {
      Finding("operations on a sound dataset damaged it:\n" + after.Describe());
    }
  }
  return 0;
}

}  // namespace kvx_fuzz
