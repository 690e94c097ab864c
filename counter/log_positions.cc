/*
 * Lets a run pick up a growing log where an earlier run stopped. StartFromPositions loads the
 * remembered entries, has DecideStart match the log's start and tail checksums against them, and
 * narrows the reader to the bytes still to be counted. After the scan, RememberPositions turns the
 * run's totals into a new entry and writes the list back. Both work on the RunPositions inside
 * RunState, so the first must come before the scan and the second after it. A damaged positions
 * file refuses the run before anything is counted.
 */
#include "counter/log_positions.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>

#include "common/database_use.h"
#include "counter/refusal.h"
#include "counter/run_state.h"
#include "keyfile/crc32.h"
#include "keyfile/dataset.h"
#include "keyfile/little_endian.h"
#include "platform/env.h"
#include "platform/error_codes.h"
#include "platform/screen.h"
#include "platform/strkit.h"

namespace korvanex {

namespace {

constexpr std::array<char, 8> kMagic = {'K', 'V', 'X', 'P', 'O', 'S', 0x0D, 0x1A};
// Change this with the layout: DecodePositions refuses any other number instead of misreading the
// fields.
constexpr std::uint16_t kVersion = 1;
// 8 bytes of magic, 2 of version, 2 of entry count and 4 of checksum.
constexpr std::size_t kHeaderSize = 16;
// Name, then 8 + 4 + 4 * 4 + 1 + 8 + 8 bytes of fields.
constexpr std::size_t kFixedEntrySize = 45;
// The length is stored in one byte, which can say no more than 255.
constexpr std::size_t kMostNameLength = 255;
// A file larger than the most entries can make was not written here.
constexpr std::uint64_t kMostFileSize =
    kHeaderSize + kMostPositions * (1 + kMostNameLength + kFixedEntrySize);
// Bits of an entry's flag byte. A new bit must also join the mask in DecodePositions, which
// refuses bits it does not know.
constexpr std::uint8_t kSysopOn = 1;
constexpr std::uint8_t kEnded = 2;

// Bounds-checked reads of untrusted bytes.
class Fields {
 public:
  explicit Fields(std::string_view data) : data_(data) {}
  // When fewer than width bytes are left this returns false, and both *v and the position stay as
  // they were.
  bool LittleEndian(int width, std::uint64_t* v) {
    if (data_.size() - pos_ < static_cast<std::size_t>(width)) {
      return false;
    }
    *v = keyfile::GetLittleEndian(data_.data() + pos_, static_cast<std::size_t>(width));
    pos_ += static_cast<std::size_t>(width);
    return true;
  }
  bool Uint32(std::uint32_t* v) {
    std::uint64_t x = 0;
    if (!LittleEndian(4, &x)) {
      return false;
    }
    *v = static_cast<std::uint32_t>(x);
    return true;
  }
  bool Bytes(std::size_t n, std::string* out) {
    if (data_.size() - pos_ < n) {
      return false;
    }
    out->assign(data_.substr(pos_, n));
    pos_ += n;
    return true;
  }
  bool done() const { return pos_ == data_.size(); }

 private:
  std::string_view data_;
  // Stays within data_.size(), since it moves only after a length check; otherwise the
  // subtractions above would wrap.
  std::size_t pos_ = 0;
};

bool IsDate(std::string_view d) {
  std::int64_t day = 0;
  return DayNumber(d, &day);
}

// yyyymmdd as mm/dd/yyyy.
std::string ShownDate(const std::string& d) {
  // Needs the eight digits that decoding has checked: 20240307 becomes 03/07/2024.
  return d.substr(4, 2) + "/" + d.substr(6, 2) + "/" + d.substr(0, 4);
}

}  // namespace

// Turns yyyymmdd into days since 1970-01-01, so that dates can be subtracted. On a refused date
// *day is left alone.
bool DayNumber(std::string_view d, std::int64_t* day) {
  if (d.size() != 8 ||
      !std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  auto num = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      v = v * 10 + (d[i] - '0');
    }
    return v;
  };
  const int y0 = num(0, 4);
  const int m = num(4, 2);
  const int dd = num(6, 2);
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || dd < 1 || dd > kDays[m - 1]) {
    return false;
  }
  // Days from the civil date (proleptic Gregorian).
  const int y = m <= 2 ? y0 - 1 : y0;
  // An era is 400 years of 146097 days, with years starting in March so that a leap day comes
  // last. For 19700101, y is 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080
  // - 719468 is 0.
  const int era = y / 400;
  const int yoe = y - era * 400;
  // Counting months from March as 0, (153 * month + 2) / 5 gives the days before each one: 0, 31,
  // 61, 92 for March to June.
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + dd - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  *day = std::int64_t{era} * 146097 + doe - 719468;
  return true;
}

// The body is built first because the header carries its checksum. Field order and widths must
// match what DecodePositions reads, and the list must fit a two-byte count; RememberPositions cuts
// it to kMostPositions.
std::string EncodePositions(const std::vector<LogPosition>& entries) {
  std::string body;
  for (const LogPosition& e : entries) {
    const std::string name = e.log.substr(0, kMostNameLength);
    keyfile::AppendLittleEndian(body, name.size(), 1);
    body += name;
    keyfile::AppendLittleEndian(body, e.bytes, 8);
    keyfile::AppendLittleEndian(body, e.lines, 4);
    keyfile::AppendLittleEndian(body, e.start_length, 4);
    keyfile::AppendLittleEndian(body, e.start_crc, 4);
    keyfile::AppendLittleEndian(body, e.tail_length, 4);
    keyfile::AppendLittleEndian(body, e.tail_crc, 4);
    keyfile::AppendLittleEndian(body, (e.sysop_on ? kSysopOn : 0) | (e.ended ? kEnded : 0), 1);
    // The dates are stored without a length, so each must be exactly eight characters.
    body += e.counted_on;
    body += e.seen_on;
  }
  std::string out(kMagic.data(), kMagic.size());
  keyfile::AppendLittleEndian(out, kVersion, 2);
  keyfile::AppendLittleEndian(out, entries.size(), 2);
  keyfile::AppendLittleEndian(out, keyfile::Crc32(body), 4);
  return out + body;
}

// All or nothing: on failure entries is left empty and *why holds the reason, worded to follow "is
// damaged: ".
bool DecodePositions(std::string_view bytes, std::vector<LogPosition>* entries, std::string* why) {
  entries->clear();
  if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0) {
    *why = "it is not a positions file";
    return false;
  }
  Fields head(bytes.substr(kMagic.size(), kHeaderSize - kMagic.size()));
  std::uint64_t version = 0;
  std::uint64_t count = 0;
  std::uint32_t crc = 0;
  // These three reads cannot fail, as the size test above leaves exactly the 8 bytes they take.
  head.LittleEndian(2, &version);
  head.LittleEndian(2, &count);
  head.Uint32(&crc);
  if (version != kVersion) {
    *why = "it has format version " + std::to_string(version) + ", not " + std::to_string(kVersion);
    return false;
  }
  const std::string_view body = bytes.substr(kHeaderSize);
  if (keyfile::Crc32(body) != crc) {
    *why = "its checksum does not match its contents";
    return false;
  }
  // The checksum covers only the body, so the header's count needs this limit and the check for
  // leftover bytes after the loop.
  if (count > kMostPositions) {
    *why = "it holds more than " + std::to_string(kMostPositions) + " entries";
    return false;
  }
  Fields f(body);
  for (std::uint64_t i = 0; i < count; ++i) {
    LogPosition e;
    std::uint64_t name_length = 0;
    std::uint64_t flags = 0;
    const bool read =
        f.LittleEndian(1, &name_length) && name_length > 0 &&
        f.Bytes(static_cast<std::size_t>(name_length), &e.log) && f.LittleEndian(8, &e.bytes) &&
        f.Uint32(&e.lines) && f.Uint32(&e.start_length) && f.Uint32(&e.start_crc) &&
        f.Uint32(&e.tail_length) && f.Uint32(&e.tail_crc) && f.LittleEndian(1, &flags) &&
        f.Bytes(8, &e.counted_on) && f.Bytes(8, &e.seen_on);
    const std::uint64_t printed = std::min<std::uint64_t>(kPrintBytes, e.bytes);
    // DecideStart relies on these lengths: with tail_length no greater than bytes, its read offset
    // cannot wrap, and with bytes above zero the tail has a last byte. The line limit lets the
    // count fit the signed lines_before.
    if (!read || e.bytes == 0 || e.start_length != printed || e.tail_length != printed ||
        e.lines > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
        (flags & ~std::uint64_t{kSysopOn | kEnded}) != 0 || !IsDate(e.counted_on) ||
        !IsDate(e.seen_on)) {
      *why = "its entry " + std::to_string(i + 1) + " is not sound";
      entries->clear();
      return false;
    }
    e.sysop_on = (flags & kSysopOn) != 0;
    e.ended = (flags & kEnded) != 0;
    entries->push_back(std::move(e));
  }
  if (!f.done()) {
    *why = "it goes on after its last entry";
    entries->clear();
    return false;
  }
  return true;
}

namespace {

// Where counting resumes after a counted part ending at `at`, whose last
// byte is last: a line cut off there was counted once already, so the rest
// of it is passed over, and so is the LF of a CR LF split there.
bool ResumeAt(LogBytes& log, std::uint64_t at, char last, std::uint64_t* begin) {
  *begin = at;
  if (last == '\n') {
    return true;
  }
  std::string chunk;
  // Say the counted part stops in mid-line at 100 and "yz", CR, LF follow. The CR is found at
  // index 2, so *begin becomes 103; the next pass reads from 103, sees the LF and ends at 104. If
  // the log runs out first, *begin is its size.
  while (*begin < log.size()) {
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(kPrintBytes, log.size() - *begin));
    if (!log.Read(*begin, n, &chunk)) {
      return false;
    }
    if (last == '\r') {
      *begin += chunk[0] == '\n' ? 1 : 0;
      return true;
    }
    const std::size_t end = chunk.find_first_of("\r\n");
    if (end == std::string::npos) {
      *begin += n;
      continue;
    }
    *begin += end + 1;
    last = chunk[end];
    if (last == '\n') {
      return true;
    }
  }
  return true;
}

}  // namespace

// Matches by content, so a renamed log is still recognised; the name counts only when the log is
// too short to compare. A failed read returns a decision without an entry.
StartDecision DecideStart(const std::vector<LogPosition>& entries, const std::string& name,
                          LogBytes& log, bool recount) {
  StartDecision d;
  std::string head;
  if (!log.Read(0, static_cast<std::size_t>(std::min<std::uint64_t>(kPrintBytes, log.size())),
                &head)) {
    return d;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const LogPosition& e = entries[i];
    // Short logs have short start prints, so several entries may match; the one with the most
    // counted bytes wins.
    if (e.start_length <= head.size() &&
        keyfile::Crc32(std::string_view(head).substr(0, e.start_length)) == e.start_crc &&
        (d.entry < 0 || e.bytes > entries[static_cast<std::size_t>(d.entry)].bytes)) {
      d.entry = static_cast<int>(i);
    }
  }
  if (d.entry < 0) {
    // Too short to show its start: it was cut below what was counted.
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].log == name && log.size() < entries[i].start_length) {
        d.entry = static_cast<int>(i);
        d.kind = recount ? StartDecision::kRecount : StartDecision::kShorter;
        return d;
      }
    }
    return d;
  }
  const LogPosition& e = entries[static_cast<std::size_t>(d.entry)];
  if (recount) {
    d.kind = StartDecision::kRecount;
    return d;
  }
  // Must come before the tail is read, which would otherwise lie past the end of the log.
  if (log.size() < e.bytes) {
    d.kind = StartDecision::kShorter;
    return d;
  }
  std::string tail;
  if (!log.Read(e.bytes - e.tail_length, e.tail_length, &tail)) {
    d = StartDecision{};
    return d;
  }
  // A matching start does not show that the log is unchanged further on, so the bytes just before
  // the resume point must match too.
  if (keyfile::Crc32(tail) != e.tail_crc) {
    d.kind = StartDecision::kChanged;
    return d;
  }
  d.kind = StartDecision::kResume;
  if (e.ended) {
    d.begin = log.size();  // a whole run would read no further either
  } else if (!ResumeAt(log, e.bytes, tail.back(), &d.begin)) {
    d = StartDecision{};
  }
  return d;
}

std::string DecisionLine(const StartDecision& d, const std::vector<LogPosition>& entries,
                         const std::string& name) {
  if (d.entry < 0 || d.kind == StartDecision::kNew) {
    return {};
  }
  // d.entry is an index, so entries must be the same list, in the same order, that DecideStart
  // saw.
  const LogPosition& e = entries[static_cast<std::size_t>(d.entry)];
  const std::string date = ShownDate(e.counted_on);
  const std::string first = e.lines == 1 ? "The first line of " + name + " was"
                                         : "The first " + platform::WithThousands(e.lines) +
                                               " lines of " + name + " were";
  switch (d.kind) {
    case StartDecision::kResume:
      return first + " counted on " + date + "; counting from line " +
             platform::WithThousands(e.lines + 1ULL);
    case StartDecision::kShorter:
      return name + " is shorter than the " + platform::WithThousands(e.lines) +
             (e.lines == 1 ? " line" : " lines") + " counted on " + date + "; counting it whole";
    case StartDecision::kChanged:
      return first + " counted on " + date + ", but " + (e.lines == 1 ? "it has" : "they have") +
             " changed since; counting it whole";
    case StartDecision::kRecount:
      return first + " counted on " + date + "; counting it whole again as --recount asks";
    case StartDecision::kNew:
      break;
  }
  return {};
}

namespace {

// The log before its window is set: offsets from its start.
class ReaderBytes final : public LogBytes {
 public:
  ReaderBytes(const platform::TextReader& log, std::uint64_t size) : log_(log), size_(size) {}
  std::uint64_t size() const override { return size_; }
  bool Read(std::uint64_t offset, std::size_t n, std::string* out) override {
    out->resize(n);
    std::size_t got = 0;
    // Comparing with size_ - offset avoids an overflow in offset + n. A short read is a failure,
    // since the checksums need all n bytes.
    return offset <= size_ && n <= size_ - offset &&
           log_.ReadAt(offset, out->data(), n, &got) == 0 && got == n;
  }

 private:
  const platform::TextReader& log_;
  std::uint64_t size_;
};

std::string Today(const RunDate& today) {
  auto two = [](int v) { return std::string(v < 10 ? "0" : "") + std::to_string(v); };
  std::string year = std::to_string(today.CURRENTYEAR);
  // Pads the year to four digits, 987 to 0987, so that DayNumber gets the eight it needs.
  year.insert(0, year.size() < 4 ? 4 - year.size() : 0, '0');
  return year + two(today.CURRENTMONTH) + two(today.CURRENTDAY);
}

// Reads the positions file; refuses the run when it is there and unsound.
Refusal LoadPositions(RunPositions& positions) {
  platform::Env* env = platform::GetEnv();
  std::unique_ptr<platform::File> f;
  const int rc = env->Open(positions.file, platform::OpenMode::kRead, &f);
  if (rc == platform::kFileNotFound || rc == platform::kPathNotFound) {
    return {};
  }
  const std::string nothing = "; nothing was changed.";
  std::uint64_t size = 0;
  // Carries the first failure of open, size or read, so that all three end in one refusal.
  int read_rc = rc;
  if (read_rc == 0) {
    read_rc = f->Size(&size);
  }
  std::string bytes;
  std::string why;
  // The size is tested before the buffer is made, so an oversized file is never loaded.
  if (read_rc == 0 && size <= kMostFileSize) {
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t got = 0;
    read_rc = f->ReadAt(0, bytes.data(), bytes.size(), &got);
    bytes.resize(got);
  }
  if (f) {
    f->Close();
  }
  if (read_rc != 0) {
    return "The log positions file " + positions.file + " cannot be read (" + ErrorReason(read_rc) +
           ")" + nothing;
  }
  if (size > kMostFileSize) {
    why = "it is larger than any positions file";
  }
  if (!why.empty() || !DecodePositions(bytes, &positions.entries, &why)) {
    return "The log positions file " + positions.file + " is damaged: " + why + nothing +
           " Remove it to count the logs whole.";
  }
  positions.existed = true;
  return {};
}

}  // namespace

Refusal StartFromPositions(const Settings& settings, RunState& run, platform::TextReader& log) {
  RunPositions& positions = run.positions;
  // Leaves active false on every early return below, and then RememberPositions writes nothing.
  positions = RunPositions{};
  // A pipe cannot be read at an offset, and what it held once says nothing
  // of what it holds next: it is counted whole and not remembered.
  if (settings.TESTMODE || (!settings.use_positions && !settings.keep_positions) ||
      log.Streamed()) {
    return {};
  }
  positions.file = common::PositionsName(settings.DATASETNAME.str());
  if (Refusal why = LoadPositions(positions); !why.empty()) {
    return why;
  }
  std::uint64_t size = 0;
  if (log.Size(&size) != 0) {
    return {};  // counted whole, as if nothing were remembered
  }
  ReaderBytes bytes(log, size);
  const auto printed = static_cast<std::size_t>(std::min<std::uint64_t>(kPrintBytes, size));
  std::string start;
  std::string tail;
  if (!bytes.Read(0, printed, &start) || !bytes.Read(size - printed, printed, &tail)) {
    return {};
  }
  positions.start_crc = keyfile::Crc32(start);
  positions.tail_crc = keyfile::Crc32(tail);
  positions.size = size;
  // Kept as a pointer for RememberPositions, so the reader must live until then.
  positions.log = &log;
  positions.active = true;
  // When positions are kept but not used, this is decided as a recount: the log is counted whole,
  // yet its old entry is found and later replaced.
  positions.decision = DecideStart(positions.entries, settings.log_file_name, bytes,
                                   settings.recount_log || !settings.use_positions);
  // A recount for that reason alone goes unannounced, because the message speaks of --recount.
  if (settings.recount_log || positions.decision.kind != StartDecision::kRecount) {
    if (const std::string line =
            DecisionLine(positions.decision, positions.entries, settings.log_file_name);
        !line.empty()) {
      platform::WriteLine(line);
    }
  }
  std::uint64_t begin = 0;
  if (positions.decision.kind == StartDecision::kResume) {
    const LogPosition& e = positions.entries[static_cast<std::size_t>(positions.decision.entry)];
    begin = positions.decision.begin;
    // Line numbers and the sysop state carry on as if one scan had read the whole log.
    run.lines_before = static_cast<std::int32_t>(e.lines);
    run.SYSOPCALL = e.sysop_on;
  }
  // Bytes the log gains while it is read are left to the next run, which
  // starts where this one's remembered part ends.
  log.Window(begin, size);
  return {};
}

// Must stay the same condition as the one at the top of RememberPositions.
bool PositionsKept(const Settings& settings, const RunState& run) {
  return run.positions.active && settings.keep_positions;
}

void RememberPositions(const Settings& settings, RunState& run) {
  const RunPositions& positions = run.positions;
  if (!positions.active || !settings.keep_positions) {
    return;
  }
  const std::string today = Today(run.today);
  std::int64_t today_day = 0;
  // Without a valid date for today no entry is dropped for its age.
  const bool dated = DayNumber(today, &today_day);
  const LogPosition* before = nullptr;
  if (positions.decision.kind == StartDecision::kResume) {
    before = &positions.entries[static_cast<std::size_t>(positions.decision.entry)];
  }
  std::vector<LogPosition> kept;
  const std::int64_t lines = std::int64_t{run.lines_before} + run.LOGRECS;
  // An empty log or a line total past the 32-bit limit gets no entry, as DecodePositions would
  // refuse it; the next run then counts the log whole.
  if (positions.size > 0 && lines <= std::numeric_limits<std::int32_t>::max()) {
    LogPosition n;
    n.log = settings.log_file_name;
    n.bytes = positions.size;
    n.lines = static_cast<std::uint32_t>(lines);
    n.start_length = n.tail_length =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(kPrintBytes, positions.size));
    n.start_crc = positions.start_crc;
    n.tail_crc = positions.tail_crc;
    n.sysop_on = run.SYSOPCALL;
    // A run resumed on an ended log reads nothing and cannot meet the Ctrl-Z again, so the mark is
    // carried over.
    n.ended = (before != nullptr && before->ended) || positions.log->SawCtrlZ();
    // If the log has not grown, the old date stands: 500 bytes counted before and 500 now keep it,
    // 501 take today's.
    n.counted_on =
        before != nullptr && before->bytes == positions.size ? before->counted_on : today;
    n.seen_on = today;
    kept.push_back(std::move(n));
  }
  for (std::size_t i = 0; i < positions.entries.size(); ++i) {
    const LogPosition& e = positions.entries[i];
    std::int64_t seen = 0;
    if (static_cast<int>(i) == positions.decision.entry ||
        (dated && DayNumber(e.seen_on, &seen) && today_day - seen > kKeptDays)) {
      continue;  // this log's old entry, or one not seen for too long
    }
    kept.push_back(e);
  }
  if (kept.size() > kMostPositions) {
    // Dates as yyyymmdd sort correctly as text. The stable sort keeps this log's entry, pushed
    // first, ahead of others seen the same day when the list is cut.
    std::stable_sort(kept.begin(), kept.end(), [](const LogPosition& a, const LogPosition& b) {
      return a.seen_on > b.seen_on;
    });
    kept.resize(kMostPositions);
  }
  // With no file and no entries there is nothing to write; an existing file is rewritten even when
  // empty, so that dropped entries disappear.
  if (!positions.existed && kept.empty()) {
    return;
  }
  keyfile::PutCompanionFile(run.COUNTS, positions.file, EncodePositions(kept));
}

}  // namespace korvanex
