#include "keyfile/check.h"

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

// Files larger than this are refused rather than read whole into memory; the
// largest index this engine can address at 12-character keys is far smaller
// in practice, and a checker must not be made to exhaust memory.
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

// Reads the whole file; false (with a problem) when it cannot be read.
bool ReadWhole(const std::string& name, Side side, std::vector<std::uint8_t>* bytes,
               Problems* problems) {
  const char* what = side == kIndex ? "index file" : "data file";
  std::unique_ptr<platform::File> file;
  platform::Env* env = platform::GetEnv();
  int rc = env->Open(name, platform::OpenMode::kRead, &file);
  if (rc != 0) {
    problems->Add(
        side, 0,
        std::string(what) + " " + name + ": cannot be opened (code " + std::to_string(rc) + ")");
    return false;
  }
  std::uint64_t size = 0;
  rc = file->Size(&size);
  if (rc == 0 && size > kMaxFileBytes) {
    problems->Add(side, 0,
                  std::string(what) + " " + name + ": " + std::to_string(size) +
                      " bytes, too large to check");
    file->Close();
    return false;
  }
  if (rc == 0) {
    bytes->resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (rc == 0 && done < bytes->size()) {
      std::size_t got = 0;
      rc = file->ReadAt(done, bytes->data() + done, bytes->size() - done, &got);
      if (rc == 0 && got == 0) {
        break;  // shrank under us: check what was read
      }
      done += got;
    }
    bytes->resize(done);
  }
  file->Close();
  if (rc != 0) {
    problems->Add(
        side, 0,
        std::string(what) + " " + name + ": read failed (code " + std::to_string(rc) + ")");
    return false;
  }
  return true;
}

// A data reference found in the index; the key points into the index image.
struct DataRef {
  std::int32_t ref;
  std::int32_t page;
  std::string_view key;
};

enum class PageState : std::uint8_t { kUnseen, kLive, kFree };

class IndexChecker {
 public:
  IndexChecker(const std::vector<std::uint8_t>& image, std::size_t record_size, int keyl,
               bool duplicates, CheckResult* result, Problems* problems,
               std::vector<DataRef>* datarefs)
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
      datarefs_->push_back({dataref, page, key});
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
  std::vector<DataRef>* datarefs_;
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
                Problems* problems, std::vector<std::uint8_t>* image_out,
                std::vector<DataRef>* datarefs) {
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
  datarefs->clear();
  IndexChecker checker(image, itemsize, keyl, options.duplicates, result, problems, datarefs);
  checker.Run(options);
  return true;
}

// A record must be filed under the key it carries: the index key is the
// record's own key, cut to the index's key length.
void CheckRecordKey(const CheckOptions& options, const std::uint8_t* record, const DataRef& d,
                    Problems* problems) {
  std::string_view key;
  if (!options.key_of(record, &key)) {
    problems->Add(kData, d.ref,
                  "data record " + std::to_string(d.ref) + ": holds no sound key (index key " +
                      Show(d.key) + ")");
    return;
  }
  if (options.keyl != 0 && key.size() > options.keyl) {
    key = key.substr(0, options.keyl);
  }
  if (key != d.key) {
    problems->Add(kData, d.ref,
                  "data record " + std::to_string(d.ref) + ": holds key " + Show(key) +
                      ", filed under " + Show(d.key));
  }
}

void CheckData(const std::string& data_name, const CheckOptions& options,
               const std::vector<DataRef>* datarefs, CheckResult* result, Problems* problems,
               std::vector<std::uint8_t>* image_buffer) {
  std::vector<std::uint8_t>& image = *image_buffer;
  if (!ReadWhole(data_name, kData, &image, problems)) {
    return;
  }
  if (image.size() < FILEHEADERSIZE) {
    problems->Add(kData, 0,
                  "data file " + data_name + ": " + std::to_string(image.size()) +
                      " bytes, shorter than a file header");
    return;
  }
  const std::int32_t firstfree = GetI32(image.data());
  const std::int32_t numberfree = GetI32(image.data() + 4);
  const std::int32_t int1 = GetI32(image.data() + 8);
  const std::uint16_t reclen = Get16(image.data() + 12);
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
  if (image.size() < reclen) {
    problems->Add(kData, 0,
                  "data file " + data_name + ": " + std::to_string(image.size()) +
                      " bytes, shorter than its header record of " + std::to_string(reclen));
    return;
  }
  if (image.size() % reclen != 0) {
    problems->Add(kData, static_cast<std::int64_t>(image.size() / reclen),
                  "data file " + data_name + ": " + std::to_string(image.size() % reclen) +
                      " bytes of a partial record at the end");
  }
  const std::int64_t numrec = static_cast<std::int64_t>(image.size() / reclen);
  result->data_records = numrec;
  auto in_range = [numrec](std::int64_t r) { return r >= 1 && r < numrec; };

  // 1 = on the free list; references are counted in a separate array.
  std::vector<std::uint8_t> freed(static_cast<std::size_t>(numrec), 0);
  std::int64_t count = 0;
  bool complete = true;
  std::int32_t cur = firstfree;
  std::int32_t from = 0;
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
    if (freed[static_cast<std::size_t>(cur)] != 0) {
      problems->Add(kData, from,
                    where() + ": free list loops back to record " + std::to_string(cur));
      complete = false;
      break;
    }
    freed[static_cast<std::size_t>(cur)] = 1;
    ++count;
    from = cur;
    cur = GetI32(image.data() + static_cast<std::size_t>(cur) * reclen);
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
  std::vector<std::uint32_t> refs(static_cast<std::size_t>(numrec), 0);
  std::int64_t distinct = 0;
  for (const DataRef& d : *datarefs) {
    auto who = [&d] {
      return "key " + Show(d.key) + " (index page " + std::to_string(d.page) + ")";
    };
    if (!in_range(d.ref)) {
      problems->Add(kData, d.ref,
                    who() + ": data reference " + std::to_string(d.ref) +
                        " outside the data file (" + std::to_string(numrec) + " records)");
      continue;
    }
    const auto r = static_cast<std::size_t>(d.ref);
    if (freed[r] != 0) {
      problems->Add(kIndex, d.page,
                    who() + ": data record " + std::to_string(d.ref) + " is on the free list");
    }
    if (refs[r]++ == 0) {
      ++distinct;
    } else if (!options.duplicates) {
      problems->Add(kIndex, d.page,
                    who() + ": data record " + std::to_string(d.ref) + " referenced again");
    }
    if (options.key_of != nullptr && freed[r] == 0) {
      CheckRecordKey(options, image.data() + r * reclen, d, problems);
    }
  }
  if (options.closed_cleanly && complete && distinct + count + 1 != numrec) {
    // Name the first record that is neither free nor referred to.
    std::int64_t stray = 0;
    for (std::int64_t r = 1; r < numrec && stray == 0; ++r) {
      const auto i = static_cast<std::size_t>(r);
      if (freed[i] == 0 && refs[i] == 0) {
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
  std::vector<std::uint8_t> data;
  std::vector<DataRef> datarefs;
};

Scratch& GetScratch() {
  thread_local Scratch scratch;
  return scratch;
}

// Gives the memory back after a check of very large files.
void TrimScratch(Scratch& s) {
  constexpr std::size_t kKeep = std::size_t{1} << 20;
  if (s.index.capacity() + s.data.capacity() > kKeep) {
    s = Scratch();
  }
  s.datarefs.clear();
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
    TrimScratch(s);
  }
  return result;
}

CheckResult CheckDataFile(const std::string& data_name, const CheckOptions& options) {
  CheckResult result;
  {
    Problems problems(&result);
    Scratch& s = GetScratch();
    CheckData(data_name, options, nullptr, &result, &problems, &s.data);
    TrimScratch(s);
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
    TrimScratch(s);
  }
  return result;
}

}  // namespace keyfile
