#include "counter/log_scan.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "counter/log_slice.h"
#include "platform/cpus.h"
#include "platform/error_codes.h"
#include "platform/program_exit.h"

namespace korvanex {

namespace {

constexpr std::size_t kDefaultSlice = 64 * 1024;
constexpr unsigned kMostThreads = 8;
constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();
// Slices cut ahead of the reading thread. Workers that find the ring full
// are woken only once half of it is free again: waking a thread costs more
// than cutting a slice on some machines, and a ring emptied by halves
// needs few wake-ups. Each slot keeps its outcome list from slice to
// slice, so the ring is no longer than eight threads keep busy.
constexpr std::size_t kRingSlots = 32;
// Outcomes waiting to be handed out, at most: a log of nothing but
// download lines must not take more memory than a board's log does.
constexpr std::size_t kMostHeld = std::size_t{1} << 15;
// A slot's outcome list longer than this is given back once handed out.
constexpr std::size_t kKeptCapacity = 1024;
constexpr std::size_t kCacheLine = 64;
constexpr std::size_t kLargestSlice = std::size_t{1} << 30;

}  // namespace

LogScanShape DefaultLogScanShape() {
  const unsigned cores = platform::UsableCpus();
  return LogScanShape{kDefaultSlice, std::min(kMostThreads, cores <= 1 ? 0u : cores)};
}

namespace {

LogScanShape ChosenShape(LogScanShape asked) {
  return asked.slice == 0 ? DefaultLogScanShape() : asked;
}

// One slice's share of the scan, from cutting to handing out.
struct Slot {
  std::vector<LineOutcome> outcomes;
  SliceCut cut;
  int rc = 0;  // a read failure, reported when the slice's turn comes
  bool ready = false;
};

// Collects the outcomes of a slice's lines. With fold, the call lines are
// folded as they come (see LogScan's constructor): a download keeps the
// caller state in force at its line, downloads of the sysop's calls are
// dropped, and one outcome at the end carries the state the slice leaves.
class OutcomeSink final : public SliceLineSink {
 public:
  OutcomeSink(const LineExaminer& examine, bool fold, std::vector<LineOutcome>* out)
      : examine_(examine), fold_(fold), out_(out) {}

  void Line(std::string_view seen, std::int64_t number, const TextHit& hit) override {
    LineOutcome o;
    if (!examine_.ExamineFound(seen, hit, &o)) {
      return;
    }
    o.number = static_cast<std::int32_t>(number);
    if (!fold_) {
      out_->push_back(o);
      return;
    }
    if (o.caller >= 0) {
      on_ = o.caller;
      calls_ = true;
      last_call_ = static_cast<std::int32_t>(number);
    }
    if (o.download && on_ != 1) {
      o.caller = on_;
      out_->push_back(o);
    }
  }

  // Ends the slice: the state it leaves, when it holds a call line.
  void Finish() {
    if (!fold_ || !calls_) {
      return;
    }
    LineOutcome state;
    state.number = out_->empty() ? last_call_ : std::max(last_call_, out_->back().number);
    state.caller = on_;
    out_->push_back(state);
  }

 private:
  const LineExaminer& examine_;
  bool fold_;
  std::vector<LineOutcome>* out_;
  std::int8_t on_ = -1;
  bool calls_ = false;
  std::int32_t last_call_ = 0;
};

}  // namespace

class LogScan::Impl {
 public:
  Impl(platform::TextReader& log, const std::vector<ScanText>& texts, const LineExaminer& examine,
       bool count_lines, bool fold_calls, LogScanShape shape)
      : log_(log),
        texts_(texts),
        examine_(examine),
        count_lines_(count_lines),
        fold_calls_(fold_calls),
        streamed_(log.Streamed()),
        shape_(Shape(streamed_, ChosenShape(shape))),
        ring_(shape_.threads == 0 ? 1 : kRingSlots) {
    // Lines are numbered within a slice in 32 bits.
    shape_.slice = std::clamp<std::size_t>(shape_.slice, 1, kLargestSlice);
  }

  ~Impl() { StopWorkers(); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  bool NextBatch(std::span<const LineOutcome>* outcomes, std::int64_t* lines_before);
  std::int64_t lines() const { return lines_; }

 private:
  // A log read front to back is cut slice by slice on the reading thread.
  static LogScanShape Shape(bool streamed, LogScanShape chosen) {
    return streamed ? LogScanShape{chosen.slice, 0} : chosen;
  }
  void Cut(std::uint64_t index, Slot& slot, std::vector<char>& buf);
  int Fetch(std::uint64_t first, std::size_t n, std::vector<char>& buf, const char** data,
            std::size_t* got);
  void Start();
  void Work();
  // Whether a slice may be cut ahead: the ring has a free slot and not too
  // many outcomes wait; under mu_.
  bool RoomAhead() const { return claimed_ < consumed_ + ring_.size() && held_ < kMostHeld; }
  // Claims the next slice and cuts it into its slot with lock released;
  // lock holds mu_ before and after.
  void CutNext(std::unique_lock<std::mutex>& lock, std::vector<char>& buf);
  // Marks a slice cut and tells whoever waits for it; under mu_.
  void Finished(std::uint64_t index, Slot& slot);
  void StopWorkers();
  Slot& SlotOf(std::uint64_t index) { return ring_[index % ring_.size()]; }

  platform::TextReader& log_;
  AnchorSearch texts_;
  // Read by every cutting thread; the scan's owner keeps it unchanged.
  const LineExaminer& examine_;
  bool count_lines_;
  bool fold_calls_;
  bool streamed_;
  LogScanShape shape_;
  std::vector<Slot> ring_;

  // Shared with the workers, under mu_.
  std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable ready_cv_;
  std::uint64_t claimed_ = 0;      // slices handed to a cutter
  std::uint64_t consumed_ = 0;     // the slice being handed out
  std::uint64_t last_ = kUnknown;  // the log's last slice, once cut
  std::size_t held_ = 0;           // outcomes in slots cut and not handed out
  unsigned idle_ = 0;              // workers waiting for room
  bool reader_waiting_ = false;
  bool stop_ = false;
  // The first worker starts the others, so that the reading thread need
  // not wait for every thread to be made; it owns helpers_ until joined.
  std::thread starter_;
  std::vector<std::thread> helpers_;

  // The reading thread's own.
  std::vector<char> own_buf_;
  // A streamed log's bytes from window_at_ on: the slice being cut and the
  // overlap the next one needs, so that memory stays bounded.
  std::vector<char> window_;
  std::uint64_t window_at_ = 0;
  bool holding_ = false;    // SlotOf(consumed_) is being handed out
  std::int64_t lines_ = 0;  // lines of the slices handed out
  bool done_ = false;
};

int LogScan::Impl::Fetch(std::uint64_t first, std::size_t n, std::vector<char>& buf,
                         const char** data, std::size_t* got) {
  *got = 0;
  if (!streamed_) {
    // The bytes land at the same place within a cache line as they have in
    // the file: the kernel's copy of a slice runs at twice the speed then.
    buf.resize(n + kCacheLine);
    const auto at = reinterpret_cast<std::uintptr_t>(buf.data());
    char* to = buf.data() + (static_cast<std::uintptr_t>(first) - at) % kCacheLine;
    *data = to;
    return log_.ReadAtUnchecked(first, to, n, got);
  }
  // Slices come in order, each starting before the end of the one before.
  const std::uint64_t held_to = window_at_ + window_.size();
  if (first >= held_to) {
    window_.clear();
  } else if (first > window_at_) {
    window_.erase(window_.begin(),
                  window_.begin() + static_cast<std::ptrdiff_t>(first - window_at_));
  }
  window_at_ = std::max(first, window_at_);
  if (window_.size() < n) {
    const std::size_t have = window_.size();
    window_.resize(n);
    std::size_t more = 0;
    const int rc = log_.ReadAtUnchecked(window_at_ + have, window_.data() + have, n - have, &more);
    window_.resize(have + more);
    if (rc != 0) {
      return rc;
    }
  }
  *data = window_.data();
  *got = std::min(n, window_.size());
  return 0;
}

void LogScan::Impl::Cut(std::uint64_t index, Slot& slot, std::vector<char>& buf) {
  slot.outcomes.clear();
  slot.cut = SliceCut{};
  slot.rc = 0;
  const std::uint64_t begin = index * shape_.slice;
  const std::uint64_t first = begin == 0 ? 0 : begin - 1;
  const std::uint64_t end = begin + shape_.slice;
  std::size_t got = 0;
  try {
    const char* data = nullptr;
    slot.rc = Fetch(first, static_cast<std::size_t>(end + kSliceOverlap - first), buf, &data, &got);
    if (slot.rc != 0) {
      return;
    }
    OutcomeSink sink(examine_, fold_calls_, &slot.outcomes);
    slot.cut = CutSlice(SliceBytes{data, got, first, begin, end, count_lines_}, texts_, sink);
    sink.Finish();
  } catch (const std::bad_alloc&) {
    slot.rc = platform::kNotEnoughMemory;
  }
}

void LogScan::Impl::Start() {
  try {
    for (unsigned t = 1; t < shape_.threads; ++t) {
      helpers_.emplace_back([this] { Work(); });
    }
  } catch (const std::system_error&) {
    // Fewer threads: the scan is the same, only slower.
  }
  Work();
}

void LogScan::Impl::Work() {
  std::vector<char> buf;
  std::unique_lock<std::mutex> lock(mu_);
  auto can_go = [&] { return stop_ || claimed_ > last_ || RoomAhead(); };
  for (;;) {
    if (!can_go()) {
      ++idle_;
      work_cv_.wait(lock, can_go);
      --idle_;
    }
    if (stop_ || claimed_ > last_) {
      return;
    }
    CutNext(lock, buf);
  }
}

void LogScan::Impl::CutNext(std::unique_lock<std::mutex>& lock, std::vector<char>& buf) {
  const std::uint64_t index = claimed_++;
  Slot& slot = SlotOf(index);
  lock.unlock();
  Cut(index, slot, buf);
  lock.lock();
  Finished(index, slot);
}

void LogScan::Impl::Finished(std::uint64_t index, Slot& slot) {
  slot.ready = true;
  held_ += slot.outcomes.size();
  if (slot.cut.last || slot.rc != 0) {
    last_ = std::min(last_, index);
    work_cv_.notify_all();
  }
  if (reader_waiting_) {
    ready_cv_.notify_one();
  }
}

void LogScan::Impl::StopWorkers() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  work_cv_.notify_all();
  if (starter_.joinable()) {
    starter_.join();
  }
  for (std::thread& t : helpers_) {
    t.join();
  }
  helpers_.clear();
}

bool LogScan::Impl::NextBatch(std::span<const LineOutcome>* outcomes, std::int64_t* lines_before) {
  for (;;) {
    if (done_) {
      return false;
    }
    if (holding_) {
      Slot& slot = SlotOf(consumed_);
      lines_ += slot.cut.lines;
      if (slot.cut.ctrl_z) {
        log_.NoteCtrlZ();  // the slices looked for it in what they read
      }
      if (slot.cut.last) {
        done_ = true;
        StopWorkers();
        return false;
      }
      holding_ = false;
      const std::size_t handed = slot.outcomes.size();
      if (slot.outcomes.capacity() > kKeptCapacity) {
        std::vector<LineOutcome>().swap(slot.outcomes);
      }
      bool wake = false;
      {
        std::lock_guard<std::mutex> lock(mu_);
        slot.ready = false;
        ++consumed_;
        held_ -= handed;
        wake = idle_ > 0 && consumed_ + ring_.size() - claimed_ >= ring_.size() / 2 &&
               held_ <= kMostHeld / 2;
      }
      if (wake) {
        work_cv_.notify_all();
      }
    }
    Slot& slot = SlotOf(consumed_);
    if (!starter_.joinable() && (consumed_ == 0 || shape_.threads == 0)) {
      // The first slice is cut here: a log that fits in it needs no threads.
      Cut(consumed_, slot, own_buf_);
      claimed_ = consumed_ + 1;
      held_ += slot.outcomes.size();
      if (consumed_ == 0 && !slot.cut.last && slot.rc == 0 && shape_.threads > 0) {
        try {
          starter_ = std::thread([this] { Start(); });
        } catch (const std::system_error&) {
          // No thread at all: the scan is the same, only slower.
          shape_.threads = 0;
          ring_.resize(1);
        }
      }
    } else {
      // While the slice wanted next is not cut, the reading thread cuts
      // one of those ahead itself rather than wait for a thread to wake.
      std::unique_lock<std::mutex> lock(mu_);
      while (!slot.ready) {
        if (!stop_ && claimed_ <= last_ && (claimed_ == consumed_ || RoomAhead())) {
          CutNext(lock, own_buf_);
        } else {
          reader_waiting_ = true;
          ready_cv_.wait(lock, [&] { return slot.ready; });
          reader_waiting_ = false;
        }
      }
    }
    if (slot.rc != 0) {
      StopWorkers();
      platform::RunTimeFailure(slot.rc, log_.name());
    }
    holding_ = true;
    if (!slot.outcomes.empty()) {
      *outcomes = slot.outcomes;
      *lines_before = lines_;
      return true;
    }
  }
}

LogScan::LogScan(platform::TextReader& log, const std::vector<ScanText>& texts,
                 const LineExaminer& examine, bool count_lines, bool fold_calls, LogScanShape shape)
    : impl_(std::make_unique<Impl>(log, texts, examine, count_lines, fold_calls, shape)) {}
LogScan::~LogScan() = default;

bool LogScan::NextBatch(std::span<const LineOutcome>* outcomes, std::int64_t* lines_before) {
  return impl_->NextBatch(outcomes, lines_before);
}

std::int64_t LogScan::lines() const {
  return impl_->lines();
}

}  // namespace korvanex
