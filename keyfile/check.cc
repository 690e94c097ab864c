#include "keyfile/check.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "keyfile/config.h"
#include "keyfile/little_endian.h"
#include "platform/env.h"
#include "platform/pstring.h"

namespace keyfile {

namespace {

// A damaged file can yield a fault per page; beyond this many the rest are
// only counted, so that a report stays readable.
constexpr std::size_t kMaxProblems = 200;

// Files larger than this are refused: the index is read whole into memory,
// the largest this engine can address at 12-character keys is far smaller in
// practice, and a checker must not be made to exhaust memory. The data file,
// read in parts, keeps the same limit, so that both are refused alike.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{1} << 31;

enum Side : std::uint8_t { kIndex, kData };

class Problems {
 public:
  explicit Problems(CheckResult* result) : result_(result), out_(&result->problems) {}
  ~Problems() {
    if (suppressed_ > 0) {
      out_->push_back("... and " + std::to_string(suppressed_) + " more problems");
    }
  }
  Problems(const Problems&) = delete;
  Problems& operator=(const Problems&) = delete;

  // record: the record (page) that shows the fault; 0 for a header or the
  // file as a whole.
  // Lines that can still be added before the rest are only counted.
  std::size_t Room() const { return kMaxProblems - std::min(out_->size(), kMaxProblems); }

  void Add(Side side, std::int64_t record, std::string text) {
    if (out_->empty()) {
      result_->fault_in_data = side == kData;
      result_->fault_record = record;
    }
    if (out_->size() < kMaxProblems) {
      out_->push_back(std::move(text));
    } else {
      ++suppressed_;
    }
  }

 private:
  CheckResult* result_;
  std::vector<std::string>* out_;
  std::int64_t suppressed_ = 0;
};

// Keys of damaged files may hold any byte; show them so that a report line
// stays one line of plain text.
std::string Show(std::string_view key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (const char c : key) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 32 && u < 127 && u != '"' && u != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out + "\"";
}

const char* FileWhat(Side side) {
  return side == kIndex ? "index file" : "data file";
}

void AddReadFailure(const std::string& name, Side side, int rc, Problems* problems) {
  problems->Add(
      side, 0,
      std::string(FileWhat(side)) + " " + name + ": read failed (code " + std::to_string(rc) + ")");
}

// Opens a file to be checked and takes its size; nullptr (with a problem)
// when it cannot be opened, sized, or is too large to check.
std::unique_ptr<platform::File> OpenChecked(const std::string& name, Side side, std::uint64_t* size,
                                            Problems* problems) {
  std::unique_ptr<platform::File> file;
  platform::Env* env = platform::GetEnv();
  int rc = env->Open(name, platform::OpenMode::kRead, &file);
  if (rc != 0) {
    problems->Add(side, 0,
                  std::string(FileWhat(side)) + " " + name + ": cannot be opened (code " +
                      std::to_string(rc) + ")");
    return nullptr;
  }
  rc = file->Size(size);
  if (rc != 0) {
    file->Close();
    AddReadFailure(name, side, rc, problems);
    return nullptr;
  }
  if (*size > kMaxFileBytes) {
    problems->Add(side, 0,
                  std::string(FileWhat(side)) + " " + name + ": " + std::to_string(*size) +
                      " bytes, too large to check");
    file->Close();
    return nullptr;
  }
  return file;
}

// Reads n bytes at offset; *got is short only at the end of the file.
int ReadUpTo(platform::File* file, std::uint64_t offset, std::uint8_t* buf, std::size_t n,
             std::size_t* got) {
  *got = 0;
  while (*got < n) {
    std::size_t step = 0;
    const int rc = file->ReadAt(offset + *got, buf + *got, n - *got, &step);
    if (rc != 0) {
      return rc;
    }
    if (step == 0) {
      break;
    }
    *got += step;
  }
  return 0;
}

// Reads the whole file; false (with a problem) when it cannot be read.
bool ReadWhole(const std::string& name, Side side, std::vector<std::uint8_t>* bytes,
               Problems* problems) {
  std::uint64_t size = 0;
  const std::unique_ptr<platform::File> file = OpenChecked(name, side, &size, problems);
  if (file == nullptr) {
    return false;
  }
  bytes->resize(static_cast<std::size_t>(size));
  std::size_t done = 0;
  const int rc = ReadUpTo(file.get(), 0, bytes->data(), bytes->size(), &done);
  bytes->resize(done);  // shrunk under us: check what was read
  file->Close();
  if (rc != 0) {
    AddReadFailure(name, side, rc, problems);
    return false;
  }
  return true;
}

// The data references found in the index, in tree order. Each is kept as the
// offset of its item in the index image, which the caller keeps, and its
// reference, page and key are read from there: four bytes a reference.
struct DataRefs {
  const std::uint8_t* image = nullptr;
  std::size_t record_size = 0;
  int keyl = 0;
  std::vector<std::uint32_t> items;

  std::int32_t Ref(std::size_t i) const { return GetI32(image + items[i]); }
  std::int32_t Page(std::size_t i) const {
    return static_cast<std::int32_t>(items[i] / record_size);
  }
  std::string_view Key(std::size_t i) const {
    const std::uint8_t* item = image + items[i];
    const int len = std::min<int>(item[8], keyl);
    return {reinterpret_cast<const char*>(item + 9), static_cast<std::size_t>(len)};
  }
};

enum class PageState : std::uint8_t { kUnseen, kLive, kFree };

class IndexChecker {
 public:
  IndexChecker(const std::vector<std::uint8_t>& image, std::size_t record_size, int keyl,
               bool duplicates, CheckResult* result, Problems* problems, DataRefs* datarefs)
      : image_(image),
        k_(record_size),
        keyl_(keyl),
        duplicates_(duplicates),
        numrec_(static_cast<std::int64_t>(image.size() / record_size)),
        state_(static_cast<std::size_t>(numrec_), PageState::kUnseen),
        result_(result),
        problems_(problems),
        datarefs_(datarefs) {}

  void Run(const CheckOptions& options) {
    const std::uint8_t* header = image_.data();
    const std::int32_t firstfree = GetI32(header);
    const std::int32_t numberfree = GetI32(header + 4);
    const std::int32_t root = GetI32(header + 8);
    result_->index_records = numrec_;

    if (root != 0 && !InRange(root)) {
      problems_->Add(kIndex, 0,
                     "index header: root page " + std::to_string(root) + " outside the file (" +
                         std::to_string(numrec_) + " records)");
    } else if (root != 0) {
      Visit(root, 1, true, 0);
      result_->height = leaf_depth_ > 0 ? leaf_depth_ : 0;
    }

    WalkFreeList(firstfree, numberfree);

    if (options.closed_cleanly && free_walk_complete_ &&
        result_->pages + result_->free_pages + 1 != numrec_) {
      problems_->Add(kIndex, 0,
                     "index file: " + std::to_string(result_->pages) + " live pages + " +
                         std::to_string(result_->free_pages) +
                         " free pages + header != " + std::to_string(numrec_) + " records");
    }
  }

 private:
  bool InRange(std::int64_t r) const { return r >= 1 && r < numrec_; }
  const std::uint8_t* Record(std::int32_t r) const {
    return image_.data() + static_cast<std::size_t>(r) * k_;
  }
  std::string PageName(std::int32_t page) const { return "index page " + std::to_string(page); }

  void Visit(std::int32_t page, int depth, bool is_root, std::int32_t parent) {
    if (!InRange(page)) {
      problems_->Add(kIndex, parent,
                     PageName(parent) + ": child reference " + std::to_string(page) +
                         " outside the file (" + std::to_string(numrec_) + " records)");
      return;
    }
    PageState& state = state_[static_cast<std::size_t>(page)];
    if (state != PageState::kUnseen) {
      problems_->Add(
          kIndex, page,
          PageName(page) + ": reached twice (again from page " + std::to_string(parent) + ")");
      return;
    }
    state = PageState::kLive;
    ++result_->pages;
    if (depth > MAXHEIGHT) {
      // Nothing below the height limit can be searched; do not follow it.
      problems_->Add(kIndex, page,
                     PageName(page) + ": at depth " + std::to_string(depth) +
                         ", deeper than the limit of " + std::to_string(MAXHEIGHT));
      return;
    }

    const std::uint8_t* p = Record(page);
    int n = p[0];
    if (n > PAGESIZE) {
      problems_->Add(kIndex, page,
                     PageName(page) + ": " + std::to_string(n) + " items, more than " +
                         std::to_string(PAGESIZE));
      n = PAGESIZE;
    } else if (n == 0) {
      problems_->Add(kIndex, page, PageName(page) + ": holds no items");
    } else if (!is_root && n < ORDER) {
      problems_->Add(kIndex, page,
                     PageName(page) + ": " + std::to_string(n) + " items, fewer than " +
                         std::to_string(ORDER));
    }
    const std::int32_t bckw = GetI32(p + 1);
    const bool leaf = bckw == 0;
    if (leaf) {
      if (leaf_depth_ < 0) {
        leaf_depth_ = depth;
      } else if (leaf_depth_ != depth) {
        problems_->Add(kIndex, page,
                       PageName(page) + ": leaf at depth " + std::to_string(depth) +
                           ", other leaves at depth " + std::to_string(leaf_depth_));
      }
    } else {
      Visit(bckw, depth + 1, false, page);
    }

    const std::size_t slot = static_cast<std::size_t>(keyl_) + ITEMOVERHEAD;
    for (int i = 1; i <= n; ++i) {
      const std::uint8_t* item = p + PAGEOVERHEAD + static_cast<std::size_t>(i - 1) * slot;
      const std::int32_t dataref = GetI32(item);
      const std::int32_t child = GetI32(item + 4);
      int len = item[8];
      if (len > keyl_) {
        problems_->Add(kIndex, page,
                       PageName(page) + " item " + std::to_string(i) + ": key length " +
                           std::to_string(len) + ", more than " + std::to_string(keyl_));
        len = keyl_;
      }
      const std::string_view key(reinterpret_cast<const char*>(item + 9),
                                 static_cast<std::size_t>(len));
      CheckOrder(page, i, key, dataref);
      ++result_->keys;
      if (dataref < 1) {
        problems_->Add(kIndex, page,
                       PageName(page) + " item " + std::to_string(i) + ": data reference " +
                           std::to_string(dataref));
      }
      datarefs_->items.push_back(static_cast<std::uint32_t>(item - image_.data()));
      if (leaf && child != 0) {
        problems_->Add(kIndex, page,
                       PageName(page) + " item " + std::to_string(i) +
                           ": leaf item refers to page " + std::to_string(child));
      } else if (!leaf && child == 0) {
        problems_->Add(
            kIndex, page,
            PageName(page) + " item " + std::to_string(i) + ": inner item without a subtree");
      } else if (!leaf) {
        Visit(child, depth + 1, false, page);
      }
    }
  }

  void CheckOrder(std::int32_t page, int item, std::string_view key, std::int32_t dataref) {
    if (have_prev_) {
      int c = platform::ComparePString(prev_key_, key);
      if (c == 0 && duplicates_) {
        c = prev_ref_ < dataref ? -1 : (prev_ref_ > dataref ? 1 : 0);
      }
      if (c >= 0) {
        problems_->Add(
            kIndex, page,
            PageName(page) + " item " + std::to_string(item) + ": key " + Show(key) +
                (c == 0 ? " repeats " : " does not follow ") + Show(prev_key_) +
                (duplicates_ ? " (data reference " + std::to_string(dataref) + ")" : ""));
      }
    }
    have_prev_ = true;
    prev_key_ = key;
    prev_ref_ = dataref;
  }

  void WalkFreeList(std::int32_t firstfree, std::int32_t numberfree) {
    std::int64_t count = 0;
    std::int32_t cur = firstfree;
    std::int32_t from = 0;  // 0 = the header
    while (cur != -1) {
      auto where = [this, from] {
        return from == 0 ? std::string("index header") : PageName(from);
      };
      if (!InRange(cur)) {
        problems_->Add(kIndex, from,
                       where() + ": free-list link " + std::to_string(cur) + " outside the file (" +
                           std::to_string(numrec_) + " records)");
        free_walk_complete_ = false;
        break;
      }
      PageState& state = state_[static_cast<std::size_t>(cur)];
      if (state == PageState::kFree) {
        problems_->Add(kIndex, from,
                       where() + ": free list loops back to page " + std::to_string(cur));
        free_walk_complete_ = false;
        break;
      }
      if (state == PageState::kLive) {
        // Its first bytes are page contents, not a link: stop here.
        problems_->Add(kIndex, cur, PageName(cur) + ": both live and on the free list");
        free_walk_complete_ = false;
        break;
      }
      state = PageState::kFree;
      ++count;
      from = cur;
      cur = GetI32(Record(cur));
    }
    result_->free_pages = count;
    if (free_walk_complete_ && count != numberfree) {
      problems_->Add(kIndex, 0,
                     "index header: " + std::to_string(numberfree) + " free pages recorded, " +
                         std::to_string(count) + " on the free list");
    }
  }

  const std::vector<std::uint8_t>& image_;
  const std::size_t k_;
  const int keyl_;
  const bool duplicates_;
  const std::int64_t numrec_;
  std::vector<PageState> state_;
  CheckResult* result_;
  Problems* problems_;
  DataRefs* datarefs_;
  int leaf_depth_ = -1;
  bool have_prev_ = false;
  std::string_view prev_key_;
  std::int32_t prev_ref_ = 0;
  bool free_walk_complete_ = true;
};

// Checks the index; hands back its data references when its pages could be
// read at all.
// The data references point into image, which the caller keeps.
bool CheckIndex(const std::string& index_name, const CheckOptions& options, CheckResult* result,
                Problems* problems, std::vector<std::uint8_t>* image_out, DataRefs* datarefs) {
  std::vector<std::uint8_t>& image = *image_out;
  if (!ReadWhole(index_name, kIndex, &image, problems)) {
    return false;
  }
  if (image.size() < FILEHEADERSIZE) {
    problems->Add(kIndex, 0,
                  "index file " + index_name + ": " + std::to_string(image.size()) +
                      " bytes, shorter than a file header");
    return false;
  }
  const std::uint16_t itemsize = Get16(image.data() + 12);
  int keyl = options.keyl;
  if (keyl != 0) {
    const int expected = (keyl + ITEMOVERHEAD) * PAGESIZE + PAGEOVERHEAD;
    if (itemsize != expected) {
      problems->Add(kIndex, 0,
                    "index header: record size " + std::to_string(itemsize) + ", key length " +
                        std::to_string(keyl) + " needs " + std::to_string(expected));
      return false;
    }
  } else {
    const int body = itemsize - PAGEOVERHEAD;
    keyl = body / PAGESIZE - ITEMOVERHEAD;
    if (body <= 0 || body % PAGESIZE != 0 || keyl < 1 || keyl > MaxKeyLen) {
      problems->Add(
          kIndex, 0,
          "index header: record size " + std::to_string(itemsize) + " fits no key length");
      return false;
    }
  }
  if (image.size() < itemsize) {
    problems->Add(kIndex, 0,
                  "index file " + index_name + ": " + std::to_string(image.size()) +
                      " bytes, shorter than its header record of " + std::to_string(itemsize));
    return false;
  }
  if (image.size() % itemsize != 0) {
    problems->Add(kIndex, static_cast<std::int64_t>(image.size() / itemsize),
                  "index file " + index_name + ": " + std::to_string(image.size() % itemsize) +
                      " bytes of a partial record at the end");
  }
  datarefs->image = image.data();
  datarefs->record_size = itemsize;
  datarefs->keyl = keyl;
  datarefs->items.clear();
  IndexChecker checker(image, itemsize, keyl, options.duplicates, result, problems, datarefs);
  checker.Run(options);
  return true;
}

// How a record the index refers to compares with the key it is filed under.
enum KeyCheck : std::uint8_t { kKeyUnchecked, kKeySound, kKeyFaulty };

// A record must be filed under the key it carries: the index key is the
// record's own key, cut to the index's key length. The problem line when it
// is not, else empty.
std::string RecordKeyProblem(const CheckOptions& options, const std::uint8_t* record,
                             std::int32_t ref, std::string_view index_key) {
  std::string_view key;
  if (!options.key_of(record, &key)) {
    return "data record " + std::to_string(ref) + ": holds no sound key (index key " +
           Show(index_key) + ")";
  }
  if (options.keyl != 0 && key.size() > options.keyl) {
    key = key.substr(0, options.keyl);
  }
  if (key != index_key) {
    return "data record " + std::to_string(ref) + ": holds key " + Show(key) + ", filed under " +
           Show(index_key);
  }
  return {};
}

// Bytes of the data file held at a time.
constexpr std::size_t kWindowBytes = std::size_t{256} << 10;

// Reads records of the data file through a window of whole records that
// starts at a multiple of its length, so that a walk in record order reads
// every part of the file once, and a free list that runs backwards through
// neighbouring records rereads nothing.
class RecordWindow {
 public:
  RecordWindow(platform::File* file, std::size_t reclen, std::int64_t numrec,
               std::vector<std::uint8_t>* buffer)
      : file_(file),
        reclen_(reclen),
        numrec_(numrec),
        span_(std::max<std::int64_t>(
            1, std::min(numrec, static_cast<std::int64_t>(kWindowBytes / reclen)))),
        buffer_(buffer) {
    buffer_->resize(static_cast<std::size_t>(span_) * reclen_);
  }

  // The bytes of record r (1 <= r < the record count), valid until the next
  // call; nullptr when they cannot be read, with the code in *rc (100 when
  // the file has become shorter).
  const std::uint8_t* Record(std::int64_t r, int* rc) {
    if (r < first_ || r >= first_ + count_) {
      first_ = r - r % span_;
      count_ = std::min(span_, numrec_ - first_);
      const std::size_t want = static_cast<std::size_t>(count_) * reclen_;
      std::size_t got = 0;
      *rc = ReadUpTo(file_, static_cast<std::uint64_t>(first_) * reclen_, buffer_->data(), want,
                     &got);
      if (*rc == 0 && got < want) {
        *rc = 100;
      }
      if (*rc != 0) {
        count_ = 0;
        return nullptr;
      }
    }
    return buffer_->data() + static_cast<std::size_t>(r - first_) * reclen_;
  }

 private:
  platform::File* file_;
  const std::size_t reclen_;
  const std::int64_t numrec_;
  const std::int64_t span_;  // records the window holds
  std::vector<std::uint8_t>* buffer_;
  std::int64_t first_ = 0;  // the records held: [first_, first_ + count_)
  std::int64_t count_ = 0;
};

// Scratch space of the data file check.
struct DataScratch {
  std::vector<std::uint8_t> window;
  std::vector<std::uint8_t> record_state;  // per record: kOnFreeList | kReferenced
  std::vector<std::uint32_t> bucket_end;   // per record: see CheckRecordKeys
  std::vector<std::uint32_t> by_record;    // indexes of references, by record
  std::vector<std::uint8_t> key_check;     // per reference: KeyCheck
};

constexpr std::uint8_t kOnFreeList = 1;
constexpr std::uint8_t kReferenced = 2;

// Checks every record that an in-range, unfreed reference points at against
// the key it is filed under, visiting them in record order so that the data
// file is read front to back once. Results go to key_check (per reference);
// the problem lines of the first `room` faulty references in tree order go to
// lines, ordered by that index, as no later line can be shown. False (with a
// problem) when the file cannot be read.
bool CheckRecordKeys(const std::string& data_name, const CheckOptions& options,
                     const DataRefs& datarefs, std::int64_t numrec, RecordWindow* window,
                     std::size_t room, DataScratch* s,
                     std::vector<std::pair<std::uint32_t, std::string>>* lines,
                     Problems* problems) {
  const std::size_t n = datarefs.items.size();
  s->key_check.assign(n, kKeyUnchecked);
  // A counting sort of the references by record, stable so that references
  // to one record keep their tree order: bucket_end[r] ends the bucket of r.
  std::vector<std::uint32_t>& bucket_end = s->bucket_end;
  bucket_end.assign(static_cast<std::size_t>(numrec), 0);
  auto checked = [&](std::int32_t ref) {
    return ref >= 1 && ref < numrec &&
           (s->record_state[static_cast<std::size_t>(ref)] & kOnFreeList) == 0;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t ref = datarefs.Ref(i);
    if (checked(ref)) {
      ++bucket_end[static_cast<std::size_t>(ref)];
    }
  }
  std::uint32_t total = 0;
  for (std::uint32_t& b : bucket_end) {
    total += b;
    b = total - b;  // for now where the bucket begins
  }
  s->by_record.resize(total);
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t ref = datarefs.Ref(i);
    if (checked(ref)) {
      s->by_record[bucket_end[static_cast<std::size_t>(ref)]++] = static_cast<std::uint32_t>(i);
    }
  }
  // A max-heap on the index: the `room` faulty references earliest in tree order.
  auto later = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::int32_t ref = 1;
  for (std::uint32_t at = 0; at < total; ++at) {
    while (bucket_end[static_cast<std::size_t>(ref)] <= at) {
      ++ref;
    }
    const std::uint32_t i = s->by_record[at];
    int rc = 0;
    const std::uint8_t* record = window->Record(ref, &rc);
    if (record == nullptr) {
      AddReadFailure(data_name, kData, rc, problems);
      return false;
    }
    std::string line = RecordKeyProblem(options, record, ref, datarefs.Key(i));
    if (line.empty()) {
      s->key_check[i] = kKeySound;
      continue;
    }
    s->key_check[i] = kKeyFaulty;
    if (lines->size() < room) {
      lines->emplace_back(i, std::move(line));
      std::push_heap(lines->begin(), lines->end(), later);
    } else if (room > 0 && i < lines->front().first) {
      std::pop_heap(lines->begin(), lines->end(), later);
      lines->back() = {i, std::move(line)};
      std::push_heap(lines->begin(), lines->end(), later);
    }
  }
  std::sort(lines->begin(), lines->end(), later);
  return true;
}

void CheckData(const std::string& data_name, const CheckOptions& options, const DataRefs* datarefs,
               CheckResult* result, Problems* problems, DataScratch* s) {
  std::uint64_t size = 0;
  const std::unique_ptr<platform::File> file = OpenChecked(data_name, kData, &size, problems);
  if (file == nullptr) {
    return;
  }
  struct Closer {
    platform::File* file;
    ~Closer() { file->Close(); }
  } closer{file.get()};
  if (size < FILEHEADERSIZE) {
    problems->Add(kData, 0,
                  "data file " + data_name + ": " + std::to_string(size) +
                      " bytes, shorter than a file header");
    return;
  }
  std::uint8_t header[FILEHEADERSIZE];
  std::size_t got = 0;
  int rc = ReadUpTo(file.get(), 0, header, sizeof header, &got);
  if (rc == 0 && got < sizeof header) {
    rc = 100;
  }
  if (rc != 0) {
    AddReadFailure(data_name, kData, rc, problems);
    return;
  }
  const std::int32_t firstfree = GetI32(header);
  const std::int32_t numberfree = GetI32(header + 4);
  const std::int32_t int1 = GetI32(header + 8);
  const std::uint16_t reclen = Get16(header + 12);
  if (options.reclen != 0 && reclen != options.reclen) {
    problems->Add(kData, 0,
                  "data header: record size " + std::to_string(reclen) + ", expected " +
                      std::to_string(options.reclen));
    return;
  }
  if (reclen < MINDATARECSIZE || reclen > MaxDataRecSize) {
    problems->Add(kData, 0,
                  "data header: record size " + std::to_string(reclen) + " outside " +
                      std::to_string(MINDATARECSIZE) + ".." + std::to_string(MaxDataRecSize));
    return;
  }
  if (int1 != 0) {
    problems->Add(kData, 0, "data header: spare field holds " + std::to_string(int1));
  }
  if (size < reclen) {
    problems->Add(kData, 0,
                  "data file " + data_name + ": " + std::to_string(size) +
                      " bytes, shorter than its header record of " + std::to_string(reclen));
    return;
  }
  if (size % reclen != 0) {
    problems->Add(kData, static_cast<std::int64_t>(size / reclen),
                  "data file " + data_name + ": " + std::to_string(size % reclen) +
                      " bytes of a partial record at the end");
  }
  const auto numrec = static_cast<std::int64_t>(size / reclen);
  result->data_records = numrec;
  auto in_range = [numrec](std::int64_t r) { return r >= 1 && r < numrec; };
  RecordWindow window(file.get(), reclen, numrec, &s->window);

  std::vector<std::uint8_t>& state = s->record_state;
  state.assign(static_cast<std::size_t>(numrec), 0);
  std::int64_t count = 0;
  bool complete = true;
  std::int32_t cur = firstfree;
  std::int32_t from = 0;
  // Every step marks a record, so the walk ends within the record count.
  while (cur != -1) {
    auto where = [from] {
      return from == 0 ? std::string("data header") : "data record " + std::to_string(from);
    };
    if (!in_range(cur)) {
      problems->Add(kData, from,
                    where() + ": free-list link " + std::to_string(cur) + " outside the file (" +
                        std::to_string(numrec) + " records)");
      complete = false;
      break;
    }
    if (state[static_cast<std::size_t>(cur)] != 0) {
      problems->Add(kData, from,
                    where() + ": free list loops back to record " + std::to_string(cur));
      complete = false;
      break;
    }
    state[static_cast<std::size_t>(cur)] = kOnFreeList;
    ++count;
    from = cur;
    const std::uint8_t* record = window.Record(cur, &rc);
    if (record == nullptr) {
      result->free_records = count;
      AddReadFailure(data_name, kData, rc, problems);
      return;
    }
    cur = GetI32(record);
  }
  result->free_records = count;
  if (complete && count != numberfree) {
    problems->Add(kData, 0,
                  "data header: " + std::to_string(numberfree) + " free records recorded, " +
                      std::to_string(count) + " on the free list");
  }

  if (datarefs == nullptr) {
    return;
  }
  // The records are read in record order, but the problems are told in tree
  // order, as the first one names the fault.
  std::vector<std::pair<std::uint32_t, std::string>> key_lines;
  if (options.key_of != nullptr && !CheckRecordKeys(data_name, options, *datarefs, numrec, &window,
                                                    problems->Room(), s, &key_lines, problems)) {
    return;
  }
  auto next_key_line = key_lines.begin();
  std::int64_t distinct = 0;
  for (std::size_t i = 0; i < datarefs->items.size(); ++i) {
    const std::int32_t ref = datarefs->Ref(i);
    auto who = [datarefs, i] {
      return "key " + Show(datarefs->Key(i)) + " (index page " + std::to_string(datarefs->Page(i)) +
             ")";
    };
    if (!in_range(ref)) {
      problems->Add(kData, ref,
                    who() + ": data reference " + std::to_string(ref) + " outside the data file (" +
                        std::to_string(numrec) + " records)");
      continue;
    }
    std::uint8_t& r_state = state[static_cast<std::size_t>(ref)];
    const bool freed = (r_state & kOnFreeList) != 0;
    if (freed) {
      problems->Add(kIndex, datarefs->Page(i),
                    who() + ": data record " + std::to_string(ref) + " is on the free list");
    }
    if ((r_state & kReferenced) == 0) {
      r_state |= kReferenced;
      ++distinct;
    } else if (!options.duplicates) {
      problems->Add(kIndex, datarefs->Page(i),
                    who() + ": data record " + std::to_string(ref) + " referenced again");
    }
    if (options.key_of != nullptr && !freed && s->key_check[i] == kKeyFaulty) {
      // Only lines past the last that can be shown are missing, and those
      // are merely counted.
      std::string line;
      if (next_key_line != key_lines.end() && next_key_line->first == i) {
        line = std::move(next_key_line->second);
        ++next_key_line;
      }
      problems->Add(kData, ref, std::move(line));
    }
  }
  if (options.closed_cleanly && complete && distinct + count + 1 != numrec) {
    // Name the first record that is neither free nor referred to.
    std::int64_t stray = 0;
    for (std::int64_t r = 1; r < numrec && stray == 0; ++r) {
      if (state[static_cast<std::size_t>(r)] == 0) {
        stray = r;
      }
    }
    problems->Add(
        kData, stray,
        "data file: " + std::to_string(distinct) + " records in use + " + std::to_string(count) +
            " free + header != " + std::to_string(numrec) + " records" +
            (stray != 0 ? "; record " + std::to_string(stray) + " is neither free nor in the index"
                        : ""));
  }
}

// Reused from call to call: fresh buffers of a few hundred kilobytes cost
// more in page faults than the check itself, and tests check after every
// operation.
struct Scratch {
  std::vector<std::uint8_t> index;
  DataRefs datarefs;
  DataScratch data;
};

Scratch& GetScratch() {
  thread_local Scratch scratch;
  return scratch;
}

// Gives the memory back after a check of large files, or after any check
// when the caller will not check again soon.
void TrimScratch(Scratch& s, bool keep) {
  constexpr std::size_t kKeep = std::size_t{1} << 20;
  const std::size_t held =
      s.index.capacity() + s.datarefs.items.capacity() * sizeof(std::uint32_t) +
      s.data.window.capacity() + s.data.record_state.capacity() +
      (s.data.bucket_end.capacity() + s.data.by_record.capacity()) * sizeof(std::uint32_t) +
      s.data.key_check.capacity();
  if (!keep || held > kKeep) {
    s = Scratch();
  }
  s.datarefs.image = nullptr;  // the index image may since have moved
  s.datarefs.items.clear();
}

}  // namespace

std::string CheckResult::Describe() const {
  std::string out;
  for (const std::string& p : problems) {
    out += p + "\n";
  }
  return out;
}

CheckResult CheckIndexFile(const std::string& index_name, const CheckOptions& options) {
  CheckResult result;
  {
    Problems problems(&result);
    Scratch& s = GetScratch();
    CheckIndex(index_name, options, &result, &problems, &s.index, &s.datarefs);
    TrimScratch(s, options.keep_buffers);
  }
  return result;
}

CheckResult CheckDataFile(const std::string& data_name, const CheckOptions& options) {
  CheckResult result;
  {
    Problems problems(&result);
    Scratch& s = GetScratch();
    CheckData(data_name, options, nullptr, &result, &problems, &s.data);
    TrimScratch(s, options.keep_buffers);
  }
  return result;
}

CheckResult CheckDataset(const std::string& data_name, const std::string& index_name,
                         const CheckOptions& options) {
  CheckResult result;
  {
    Problems problems(&result);
    Scratch& s = GetScratch();
    const bool have_refs =
        CheckIndex(index_name, options, &result, &problems, &s.index, &s.datarefs);
    CheckData(data_name, options, have_refs ? &s.datarefs : nullptr, &result, &problems, &s.data);
    TrimScratch(s, options.keep_buffers);
  }
  return result;
}

}  // namespace keyfile
