#include "counter/line_finder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// Bit i set when byte i of the 16 at p is CR or LF.
unsigned EndBits(const char* p) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i m =
      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\n')));
  return static_cast<unsigned>(_mm_movemask_epi8(m));
}
#endif

}  // namespace

LineFinder::LineFinder(platform::TextReader& log, const std::vector<Text>& texts, std::size_t block,
                       bool count_lines, bool wide)
    : log_(log),
      texts_(texts),
      wide_(wide),
      count_lines_(count_lines),
      cap_(std::max(block, 2 * kMaxLine)),
      buf_(std::make_unique<char[]>(cap_ + 1)) {
  buf_[0] = '\n';  // the log begins a line
  std::size_t n = 0;
  for (const Text& t : texts_) {
    const char f = t.text[t.anchor];
    const char g = t.text[t.anchor + 1];
    first_[static_cast<unsigned char>(f)] = true;
    bool known = false;
    for (std::size_t k = 0; k < n; ++k) {
      known = known || (firsts_[k] == f && seconds_[k] == g);
    }
    if (known) {
      continue;
    }
    if (n == 4) {
      wide_ = false;  // more anchors than lanes
      continue;
    }
    firsts_[n] = f;
    seconds_[n] = g;
    ++n;
  }
  if (n == 0) {
    wide_ = false;
  }
  // Unused lanes repeat the first anchor.
  for (std::size_t k = n; k < 4 && n > 0; ++k) {
    firsts_[k] = firsts_[0];
    seconds_[k] = seconds_[0];
  }
}

LineFinder::~LineFinder() = default;

// The first position in [from, to) where an anchor begins and fits, or to.
std::size_t LineFinder::FindAnchor(std::size_t from, std::size_t to) const {
  const char* b = buf_.get();
#if defined(__SSE2__)
  if (wide_) {
    const __m128i f0 = _mm_set1_epi8(firsts_[0]);
    const __m128i f1 = _mm_set1_epi8(firsts_[1]);
    const __m128i f2 = _mm_set1_epi8(firsts_[2]);
    const __m128i f3 = _mm_set1_epi8(firsts_[3]);
    const __m128i s0 = _mm_set1_epi8(seconds_[0]);
    const __m128i s1 = _mm_set1_epi8(seconds_[1]);
    const __m128i s2 = _mm_set1_epi8(seconds_[2]);
    const __m128i s3 = _mm_set1_epi8(seconds_[3]);
    auto both = [](__m128i x, __m128i y, __m128i f, __m128i s) {
      return _mm_and_si128(_mm_cmpeq_epi8(x, f), _mm_cmpeq_epi8(y, s));
    };
    for (; from + 17 <= to; from += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + from));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + from + 1));
      const __m128i m = _mm_or_si128(_mm_or_si128(both(x, y, f0, s0), both(x, y, f1, s1)),
                                     _mm_or_si128(both(x, y, f2, s2), both(x, y, f3, s3)));
      if (const auto bits = static_cast<unsigned>(_mm_movemask_epi8(m)); bits != 0) {
        return from + static_cast<std::size_t>(std::countr_zero(bits));
      }
    }
  }
#endif
  for (; from + 1 < to; ++from) {
    if (first_[static_cast<unsigned char>(b[from])]) {
      for (const Text& t : texts_) {
        if (b[from] == t.text[t.anchor] && b[from + 1] == t.text[t.anchor + 1]) {
          return from;
        }
      }
    }
  }
  return to;
}

// The first CR or LF in [from, to), or to.
std::size_t LineFinder::FindEnd(std::size_t from, std::size_t to) const {
  const char* b = buf_.get();
#if defined(__SSE2__)
  if (wide_) {
    for (; from + 16 <= to; from += 16) {
      if (const unsigned m = EndBits(b + from); m != 0) {
        return from + static_cast<std::size_t>(std::countr_zero(m));
      }
    }
  }
#endif
  while (from < to && !IsEnd(b[from])) {
    ++from;
  }
  return from;
}

// Just after the last CR or LF in [from, to), or from when there is none.
std::size_t LineFinder::LastEnd(std::size_t from, std::size_t to) const {
  const char* b = buf_.get();
#if defined(__SSE2__)
  if (wide_) {
    for (; to >= from + 16; to -= 16) {
      if (const unsigned m = EndBits(b + to - 16); m != 0) {
        return to - 16 + static_cast<std::size_t>(31 - std::countl_zero(m)) + 1;
      }
    }
  }
#endif
  for (; to > from; --to) {
    if (IsEnd(b[to - 1])) {
      return to;
    }
  }
  return from;
}

// Start of a text whose anchor begins at i, or kNone. A match lies within
// one line, since no text holds a line end.
std::size_t LineFinder::MatchAt(std::size_t i) const {
  const char* b = buf_.get();
  std::size_t start = kNone;
  for (const Text& t : texts_) {
    const std::size_t a = t.anchor;
    if (i >= base_ + a && i - a + t.text.size() <= limit_ && Matches(b + i - a, t.text)) {
      start = std::min(start, i - a);
    }
  }
  return start;
}

// Line ends before `to`: every CR, and every LF that does not follow a CR.
// Summed in byte-wide runs without branches, which the compiler turns into
// wide compares.
void LineFinder::CountTo(std::size_t to) {
  if (!count_lines_ || to <= counted_) {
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

// Keeps the unfinished line (and the byte before it) at the front and
// appends the log's next bytes, up to its first Ctrl-Z.
bool LineFinder::Refill() {
  CountTo(base_);
  const std::size_t keep_from = base_ - 1;
  const std::size_t kept = len_ - keep_from;
  std::memmove(buf_.get(), buf_.get() + keep_from, kept);
  len_ = kept;
  counted_ = std::max(counted_, base_) - keep_from;
  base_ = scan_ = 1;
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
  return grew;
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
  const std::size_t t = FindEnd(base_, len_);
  if (t == len_) {
    base_ = scan_ = counted_ = len_;
    return;
  }
  counted_ = t;  // the line end itself is counted with what follows
  base_ = scan_ = t + 1;
  skipping_ = false;
  limit_ = eof_ ? len_ : LastEnd(base_, len_);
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
        if (count_lines_ && !IsEnd(buf_[len_ - 1])) {
          ++lines_;  // the last line has no line end
        }
        finished_ = true;
        return false;
      }
      if (base_ == 1 && len_ == cap_ + 1) {
        // No line end in a whole block: what is seen of this line is all
        // held already, the rest is passed over.
        *number = count_lines_ ? lines_ + 1 : 0;
        std::memcpy(long_line_, buf_.get() + 1, kMaxLine);
        *line = std::string_view(long_line_, kMaxLine);
        base_ = scan_ = counted_ = len_;
        skipping_ = true;
        return true;
      }
      Refill();
      continue;
    }
    // The first anchor that completes a text lies in the first line that
    // holds one: every text lies within its line, anchor included.
    std::size_t p = kNone;
    while (scan_ < limit_) {
      const std::size_t i = FindAnchor(scan_, limit_);
      if (i == limit_) {
        scan_ = limit_;
        break;
      }
      scan_ = i + 1;
      p = MatchAt(i);
      if (p != kNone) {
        break;
      }
    }
    if (p == kNone) {
      base_ = limit_;
      continue;
    }
    const char* b = buf_.get();
    const std::size_t s = LastEnd(base_, p);
    // What is seen of a line ends at its end or at column kMaxLine; only a
    // longer line needs the search for its end to go on.
    const std::size_t seen = std::max(p, std::min(limit_, s + kMaxLine));
    std::size_t t = FindEnd(p, seen);
    if (t == seen && t < limit_ && !IsEnd(b[t])) {
      t = FindEnd(t, limit_);
    }
    CountTo(s);
    *number = count_lines_ ? lines_ + 1 : 0;
    *line = std::string_view(b + s, std::min(t - s, kMaxLine));
    base_ = scan_ = t < limit_ ? t + 1 : limit_;
    return true;
  }
}

void LineFinder::ReadThrough() {
  if (finished_) {
    return;
  }
  for (;;) {
    if (skipping_) {
      counted_ = len_;  // no line end in what is held
    }
    CountTo(len_);
    base_ = len_;
    if (eof_) {
      break;
    }
    Refill();
  }
  if (count_lines_ && !IsEnd(buf_[len_ - 1])) {
    ++lines_;
  }
  finished_ = true;
}

}  // namespace korvanex
