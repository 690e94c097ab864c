// Arbitrary bytes as a dataset's index file and data file, then the dataset
// operations on them. Input layout: two 16-bit little-endian lengths (index,
// data), the index bytes, the data bytes, then operation pairs (code, key).
#include <cstdio>
#include <set>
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

// The key an operation names: many distinct file names, so that inserts
// split pages; a few odd forms; or a key the walk met.
keyfile::KFANYKEY PickKey(std::uint8_t sel, const std::vector<std::string>& walked) {
  static const char* const kOdd[] = {
      "",     "A",  "ZZZZZZZZZZZZ",          "\xff\xff\xff", "A.ZIP       ", "K000.ZIP",     "K0",
      "FILE", " ",  "THIS.NAME.IS.TOO.LONG", ".ZIP",         "\x01",         "K127.ZIP    ", "M",
      "Z",    "K1",
  };
  if (sel < 192) {
    char name[16];
    std::snprintf(name, sizeof name, "K%03u.ZIP    ", static_cast<unsigned>(sel));
    return keyfile::KFANYKEY(std::string_view(name, 12));
  }
  if (sel < 224 || walked.empty()) {
    return keyfile::KFANYKEY(kOdd[sel % 16]);
  }
  return keyfile::KFANYKEY(walked[sel % walked.size()]);
}

// Walks the whole index in key order, at most limit steps; false when the
// walk would not end by then.
bool Walk(keyfile::DATASET& ds, std::int64_t limit, std::vector<std::string>* keys) {
  std::uint8_t rec[kRecLen];
  keyfile::KFRESET(ds);
  for (std::int64_t i = 0; i <= limit; ++i) {
    keyfile::KFANYKEY key;
    keyfile::KFNext(ds, rec, key);
    if (!keyfile::OK) {
      return true;
    }
    keys->push_back(key.str());
  }
  return false;
}

void Operate(keyfile::DATASET& ds, Input& in, const std::vector<std::string>& walked) {
  std::uint8_t rec[kRecLen] = {};
  for (std::size_t n = 0; n < kMaxOperations && !in.Done(); ++n) {
    const std::uint8_t code = in.Byte();
    keyfile::KFANYKEY key = PickKey(in.Byte(), walked);
    rec[0] = code;
    rec[1] = static_cast<std::uint8_t>(n);
    switch (code % 10) {
      case 0:
        keyfile::KFRead(ds, rec, key, keyfile::EXACTMATCH);
        break;
      case 1:
        keyfile::KFRead(ds, rec, key, keyfile::PARTIALMATCH);
        break;
      case 2:
      case 3:
        keyfile::KFInsert(ds, rec, key);
        break;
      case 4:
        keyfile::KFDelete(ds, key);
        break;
      case 5:
        keyfile::KFWrite(ds, rec, key);
        break;
      case 6:
        keyfile::KFUpdate(ds, rec, key);
        break;
      case 7:
        keyfile::KFNext(ds, rec, key);
        break;
      case 8:
        keyfile::KFRESET(ds);
        break;
      case 9:
        keyfile::KFFlush(ds);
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
        if (!keyfile::OK) {
          return;
        }
        // Each index record holds one page of at most PAGESIZE entries, so
        // a longer walk can only be going round in circles.
        const std::size_t page_bytes =
            keyfile::PAGEOVERHEAD + keyfile::PAGESIZE * (kKeyLen + keyfile::ITEMOVERHEAD);
        const auto limit =
            static_cast<std::int64_t>(index_bytes.size() / page_bytes + 2) * keyfile::PAGESIZE;
        std::vector<std::string> walked;
        if (!Walk(ds, limit, &walked)) {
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
        Operate(ds, in, walked);
        keyfile::KFClose(ds);
        closed = true;
      },
      {}, scratch.path());
  if (code != 0 && code != 255) {
    Finding("the engine ended with code " + std::to_string(code));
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
