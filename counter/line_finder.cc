#include "counter/line_finder.h"

#include <algorithm>
#include <cstring>

namespace korvanex {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
constexpr char kCtrlZ = 26;
constexpr std::size_t kMaxLine = platform::TextReader::kMaxLine;

bool IsEnd(char c) {
  return c == '\r' || c == '\n';
}

// The texts are a few bytes long: a loop beats a call.
bool Matches(const char* at, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (at[i] != text[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

LineFinder::LineFinder(platform::TextReader& log, const std::vector<Text>& texts, std::size_t block)
    : log_(log), cap_(std::max(block, 2 * kMaxLine)), buf_(std::make_unique<char[]>(cap_ + 1)) {
  buf_[0] = '\n';  // the log begins a line
  for (const Text& t : texts) {
    const char a = t.text[t.anchor];
    auto g =
        std::find_if(groups_.begin(), groups_.end(), [a](const Group& x) { return x.anchor == a; });
    if (g == groups_.end()) {
      groups_.push_back(Group{a, {}, kNone, true});
      g = groups_.end() - 1;
    }
    g->texts.emplace_back(t.text, t.anchor);
  }
}

LineFinder::~LineFinder() = default;

// Line ends before `to`: every CR, and every LF that does not follow a CR.
// Summed in byte-wide runs without branches, which the compiler turns into
// wide compares.
void LineFinder::CountTo(std::size_t to) {
  if (to <= counted_) {
    return;
  }
  const auto* b = reinterpret_cast<const unsigned char*>(buf_.get());
  std::size_t n = 0;
  std::size_t i = counted_;
  while (i < to) {
    const std::size_t run = std::min<std::size_t>(to - i, 255);
    unsigned char ends = 0;
    for (std::size_t k = i; k < i + run; ++k) {
      ends = static_cast<unsigned char>(ends +
                                        ((b[k] == '\r') | ((b[k] == '\n') & (b[k - 1] != '\r'))));
    }
    n += ends;
    i += run;
  }
  lines_ += static_cast<std::int64_t>(n);
  counted_ = to;
}

std::size_t LineFinder::LastEnd(std::size_t from, std::size_t to) const {
  for (std::size_t i = to; i > from; --i) {
    if (IsEnd(buf_[i - 1])) {
      return i;
    }
  }
  return from;
}

// Keeps the unfinished line (and the byte before it) at the front and
// appends the log's next bytes, up to its first Ctrl-Z.
bool LineFinder::Refill() {
  CountTo(base_);
  const std::size_t keep_from = base_ - 1;
  const std::size_t kept = len_ - keep_from;
  std::memmove(buf_.get(), buf_.get() + keep_from, kept);
  len_ = kept;
  counted_ -= keep_from;
  base_ = 1;
  bool grew = false;
  if (!eof_ && len_ < cap_ + 1) {
    const std::size_t got = log_.ReadBlock(buf_.get() + len_, cap_ + 1 - len_);
    if (got == 0) {
      eof_ = true;
    } else if (const void* z = std::memchr(buf_.get() + len_, kCtrlZ, got); z != nullptr) {
      len_ = static_cast<std::size_t>(static_cast<const char*>(z) - buf_.get());
      eof_ = true;
      grew = true;
    } else {
      len_ += got;
      grew = true;
    }
  }
  limit_ = eof_ ? len_ : LastEnd(base_, len_);
  for (Group& g : groups_) {
    g.stale = true;
  }
  return grew;
}

// The first match of g's texts in [base_, limit_). A match lies within one
// line, since no text holds a line end; the first anchor that completes a
// match therefore lies in the first line that holds one.
void LineFinder::FindHit(Group& g) {
  g.stale = false;
  g.hit = kNone;
  const char* b = buf_.get();
  std::size_t from = base_;
  while (from < limit_) {
    const void* at = std::memchr(b + from, g.anchor, limit_ - from);
    if (at == nullptr) {
      return;
    }
    const auto i = static_cast<std::size_t>(static_cast<const char*>(at) - b);
    for (const auto& [text, a] : g.texts) {
      if (i >= base_ + a && i - a + text.size() <= limit_ && Matches(b + i - a, text)) {
        g.hit = std::min(g.hit, i - a);
      }
    }
    if (g.hit != kNone) {
      return;
    }
    from = i + 1;
  }
}

// Inside a line longer than a block: passes over bytes up to its end.
void LineFinder::SkipLongLine() {
  if (base_ >= len_) {
    if (eof_) {
      skipping_ = false;
      limit_ = len_;
      return;
    }
    Refill();
    return;
  }
  const char* b = buf_.get();
  const void* cr = std::memchr(b + base_, '\r', len_ - base_);
  std::size_t t = cr != nullptr ? static_cast<std::size_t>(static_cast<const char*>(cr) - b) : len_;
  if (const void* lf = std::memchr(b + base_, '\n', t - base_); lf != nullptr) {
    t = static_cast<std::size_t>(static_cast<const char*>(lf) - b);
  }
  if (t == len_) {
    base_ = counted_ = len_;
    return;
  }
  counted_ = t;  // the line end itself is counted with what follows
  base_ = t + 1;
  skipping_ = false;
  limit_ = eof_ ? len_ : LastEnd(base_, len_);
  for (Group& g : groups_) {
    g.stale = true;
  }
}

bool LineFinder::Next(std::string_view* line, std::int64_t* number) {
  for (;;) {
    if (finished_) {
      return false;
    }
    if (skipping_) {
      SkipLongLine();
      continue;
    }
    if (base_ >= limit_) {
      if (eof_) {
        CountTo(len_);
        if (!IsEnd(buf_[len_ - 1])) {
          ++lines_;  // the last line has no line end
        }
        finished_ = true;
        return false;
      }
      if (base_ == 1 && len_ == cap_ + 1) {
        // No line end in a whole block: what is seen of this line is all
        // held already, the rest is passed over.
        *number = lines_ + 1;
        std::memcpy(long_line_, buf_.get() + 1, kMaxLine);
        *line = std::string_view(long_line_, kMaxLine);
        base_ = counted_ = len_;
        skipping_ = true;
        return true;
      }
      Refill();
      continue;
    }
    std::size_t p = kNone;
    for (Group& g : groups_) {
      if (g.stale || (g.hit != kNone && g.hit < base_)) {
        FindHit(g);
      }
      p = std::min(p, g.hit);
    }
    if (p == kNone) {
      base_ = limit_;
      continue;
    }
    const char* b = buf_.get();
    std::size_t s = p;
    while (s > base_ && !IsEnd(b[s - 1])) {
      --s;
    }
    // Lines are short: their end is looked for byte by byte as far as what
    // is seen of the line, and only a longer line takes a search.
    std::size_t t = p;
    const std::size_t seen = std::max(p, std::min(limit_, s + kMaxLine));
    while (t < seen && !IsEnd(b[t])) {
      ++t;
    }
    if (t == seen && t < limit_ && !IsEnd(b[t])) {
      const void* cr = std::memchr(b + t, '\r', limit_ - t);
      const std::size_t at_cr =
          cr != nullptr ? static_cast<std::size_t>(static_cast<const char*>(cr) - b) : limit_;
      const void* lf = std::memchr(b + t, '\n', at_cr - t);
      t = lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - b) : at_cr;
    }
    CountTo(s);
    *number = lines_ + 1;
    *line = std::string_view(b + s, std::min(t - s, kMaxLine));
    base_ = t < limit_ ? t + 1 : limit_;
    return true;
  }
}

void LineFinder::ReadThrough() {
  if (finished_) {
    return;
  }
  for (;;) {
    if (skipping_) {
      base_ = counted_ = len_;  // no line end in what is held
    }
    CountTo(len_);
    base_ = len_;
    if (eof_) {
      break;
    }
    Refill();
  }
  if (!IsEnd(buf_[len_ - 1])) {
    ++lines_;
  }
  finished_ = true;
}

}  // namespace korvanex
