#include "counter/log_slice.h"

#include <algorithm>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvanex {

namespace {

constexpr char kCtrlZ = 26;
constexpr std::size_t kMaxLine = platform::TextReader::kMaxLine;

bool IsEnd(char c) {
  return c == '\r' || c == '\n';
}

#if defined(__SSE2__)
// Bit i set when byte i of the 16 at p is CR or LF.
unsigned EndBits(const char* p) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i m =
      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\n')));
  return static_cast<unsigned>(_mm_movemask_epi8(m));
}

// The same, and set for a Ctrl-Z too.
unsigned EndOrStopBits(const char* p) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i m = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\n'))),
      _mm_cmpeq_epi8(x, _mm_set1_epi8(kCtrlZ)));
  return static_cast<unsigned>(_mm_movemask_epi8(m));
}
#endif

// The first CR, LF or Ctrl-Z in [from, to), or to: where what is seen of a
// line ends.
std::size_t FindEnd(const char* b, std::size_t from, std::size_t to) {
#if defined(__SSE2__)
  for (; from + 16 <= to; from += 16) {
    if (const unsigned m = EndOrStopBits(b + from); m != 0) {
      return from + static_cast<std::size_t>(std::countr_zero(m));
    }
  }
#endif
  while (from < to && !IsEnd(b[from]) && b[from] != kCtrlZ) {
    ++from;
  }
  return from;
}

// The last CR or LF in [from, to), or AnchorSearch::kNone.
std::size_t LastEnd(const char* b, std::size_t from, std::size_t to) {
#if defined(__SSE2__)
  for (; to >= from + 16; to -= 16) {
    if (const unsigned m = EndBits(b + to - 16); m != 0) {
      return to - 16 + static_cast<std::size_t>(31 - std::countl_zero(m));
    }
  }
#endif
  for (; to > from; --to) {
    if (IsEnd(b[to - 1])) {
      return to - 1;
    }
  }
  return AnchorSearch::kNone;
}

// Lines starting at the positions in [from, to), none of them the file's
// first byte: those after an LF, and those after a CR not followed by an
// LF. Summed in byte-wide runs without branches, which the compiler turns
// into wide compares; b[to] need not exist.
std::int64_t StartsIn(const char* b, std::size_t from, std::size_t to) {
  const auto* u = reinterpret_cast<const unsigned char*>(b);
  std::int64_t n = 0;
  std::size_t i = from;
#if defined(__SSE2__)
  // 16 positions a step: each block's bytes and those one before them. A
  // line start is a byte of all ones, counted by subtracting it from a byte
  // counter, which is summed before any of its bytes can pass 255.
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i zero = _mm_setzero_si128();
  auto sum = [&](__m128i counts) {
    const __m128i halves = _mm_sad_epu8(counts, zero);
    return std::int64_t{_mm_cvtsi128_si32(halves)} + std::int64_t{_mm_extract_epi16(halves, 4)};
  };
  __m128i counts = zero;
  int steps = 0;
  for (; i + 16 <= to; i += 16) {
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i - 1));
    const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i after_lf = _mm_cmpeq_epi8(before, lf);
    const __m128i after_lone_cr =
        _mm_andnot_si128(_mm_cmpeq_epi8(at, lf), _mm_cmpeq_epi8(before, cr));
    counts = _mm_sub_epi8(counts, _mm_or_si128(after_lf, after_lone_cr));
    if (++steps == 255) {
      n += sum(counts);
      counts = zero;
      steps = 0;
    }
  }
  n += sum(counts);
#endif
  while (i < to) {
    const std::size_t run = std::min<std::size_t>(to - i, 255);
    unsigned char starts = 0;
    for (std::size_t k = i; k < i + run; ++k) {
      starts = static_cast<unsigned char>(
          starts + ((u[k - 1] == '\n') | ((u[k - 1] == '\r') & (u[k] != '\n'))));
    }
    n += starts;
    i += run;
  }
  return n;
}

// The bits of m below bit n (n up to 64).
std::uint64_t Below(std::uint64_t m, std::size_t n) {
  return n >= 64 ? m : m & ((std::uint64_t{1} << n) - 1);
}

}  // namespace

SliceCut CutSlice(const SliceBytes& bytes, const AnchorSearch& texts, SliceLineSink& sink) {
  static_assert(AnchorSearch::kStop == kCtrlZ);
  const char* b = bytes.data;
  // Positions below are relative to data; rb..re is the slice proper.
  const std::size_t rb = static_cast<std::size_t>(bytes.begin - bytes.first);
  const std::size_t size = bytes.size;
  SliceCut cut;
  if (size <= rb) {
    cut.last = true;  // the file ends before the slice
    return cut;
  }
  if (rb == 1 && b[0] == kCtrlZ) {
    cut.last = true;  // the log ended just before it
    cut.ctrl_z = true;
    return cut;
  }
  // Until the search meets a Ctrl-Z, the log is taken to go on to the end
  // of what is held; the search stops at the first one, and what was found
  // before it lies wholly before it.
  const std::size_t span = static_cast<std::size_t>(bytes.end - bytes.first);
  cut.last = size <= span;
  std::size_t re = std::min(span, size);
  const bool at_file_start = bytes.first == 0 && rb == 0;
  const bool count = bytes.count_lines;
  const bool first_starts_first = texts.FirstFoundStartsFirst();

  std::int64_t lines = 0;
  std::size_t counted = rb;  // line starts before this are in lines
  if (at_file_start && re > 0 && count) {
    lines = 1;
    counted = 1;
  }
  const std::size_t search_to = std::min(size, re + kMaxLine);
  std::size_t pos = rb;
  bool stopped = false;  // at a Ctrl-Z

  // Hands out the line holding the text whose anchor is at i, if the text
  // lies within what is seen of that line; number_of gives the line's
  // number once it is known to be handed out.
  auto take = [&](std::size_t i, auto&& number_of) {
    pos = i + 1;
    std::size_t text_end = 0;
    TextHit hit;
    const std::size_t m = texts.MatchAt(b, i, rb, size, &text_end, &hit.text);
    if (m == AnchorSearch::kNone) {
      return;
    }
    const std::size_t reach = text_end > kMaxLine + 1 ? text_end - kMaxLine - 1 : 0;
    const std::size_t q = LastEnd(b, reach, m);
    std::size_t start = 0;
    if (q != AnchorSearch::kNone) {
      start = q + 1;
    } else if (reach == 0 && at_file_start) {
      start = 0;
    } else {
      return;  // it starts before what is held or too far back
    }
    if (start < rb || start >= re || text_end > start + kMaxLine) {
      return;
    }
    const std::size_t seen_end = FindEnd(b, m, std::min(size, start + kMaxLine));
    if (text_end > seen_end) {
      return;
    }
    const std::int64_t number = count ? number_of(start) : 0;
    // Every anchor of the line before i was looked at and had no text.
    hit.at = m - start;
    if (!first_starts_first) {
      hit.text = TextHit::kNoText;
    }
    sink.Line(std::string_view(b + start, seen_end - start), number, hit);
    pos = std::max(pos, seen_end);  // the rest of the line is not seen
  };
  auto stop_at = [&](std::size_t i) {
    cut.last = i <= span;
    cut.ctrl_z = true;
    re = std::min(span, i);
    stopped = true;
  };

  // 64 positions a step while the step's 65 bytes lie in the slice and one
  // more is held (for the anchors' third bytes): marks of the anchors and
  // of the line starts, a line numbered by the starts marked before it.
  if (count && counted == pos && pos + 1 <= re) {
    lines += StartsIn(b, pos, pos + 1);  // pos >= 1 here
    counted = pos + 1;
  }
  // The blocks are marked a run at a time, and only those holding a mark
  // are visited: most hold none, and a branch on each would be guessed
  // wrong often.
  constexpr std::size_t kRun = 16;
  std::uint64_t run_marks[kRun];
  std::uint64_t run_starts[kRun];
  int run_ones[kRun];
  for (std::size_t q = pos;
       !stopped && q + 65 <= re && q + 66 <= size && (!count || counted == q + 1);) {
    std::size_t n = 1;
    while (n < kRun && q + 64 * n + 65 <= re && q + 64 * n + 66 <= size) {
      ++n;
    }
    texts.MarksRun(b + q, n, run_marks, run_starts, run_ones);
    std::int64_t before[kRun];  // line starts in the run's blocks before block k
    std::uint32_t marked = 0;
    std::int64_t in_run = 0;
    for (std::size_t k = 0; k < n; ++k) {
      before[k] = in_run;
      in_run += run_ones[k];
      marked |= static_cast<std::uint32_t>(run_marks[k] != 0) << k;
    }
    for (; marked != 0 && !stopped; marked &= marked - 1) {
      const auto k = static_cast<std::size_t>(std::countr_zero(marked));
      const std::size_t at = q + 64 * k;  // the block's first position
      const std::uint64_t starts = run_starts[k];
      std::uint64_t marks = run_marks[k];
      marks = pos > at ? marks & ~Below(~std::uint64_t{0}, pos - at) : marks;
      while (marks != 0) {
        const std::size_t i = at + static_cast<std::size_t>(std::countr_zero(marks));
        if (b[i] == kCtrlZ) {
          lines += before[k] + CountOnes(Below(starts, i - at));
          counted = i + 1;
          stop_at(i);
          break;
        }
        // No line starts between the line's start and i: the starts up to
        // i number it.
        take(i, [&](std::size_t) { return lines + before[k] + CountOnes(Below(starts, i - at)); });
        marks &= ~Below(~std::uint64_t{0}, pos - at);
      }
    }
    if (!stopped) {
      q += 64 * n;
      lines += in_run;
      counted = q + 1;
      pos = std::max(pos, q);
    }
  }

  while (!stopped && pos < search_to) {
    // The search counts the line starts it passes when it starts where the
    // count stands.
    LineStarts starts;
    LineStarts* counting = nullptr;
    if (count && pos < re) {
      if (counted <= pos) {
        lines += StartsIn(b, std::max<std::size_t>(counted, 1), pos + 1);
        counted = pos + 1;
      }
      if (counted == pos + 1) {
        starts.upto = counted;
        starts.limit = re;
        counting = &starts;
      }
    }
    const std::size_t i = texts.Find(b, pos, search_to, counting);
    if (counting != nullptr) {
      lines += starts.count;
      counted = starts.upto;
    }
    if (i == search_to) {
      break;
    }
    if (b[i] == kCtrlZ) {
      stop_at(i);
      break;
    }
    take(i, [&](std::size_t start) {
      // A line start before the counted ones lies on this line's bytes:
      // there is none, and the count stands for this line too.
      if (counted <= start) {
        lines += StartsIn(b, std::max<std::size_t>(counted, 1), start + 1);
        counted = start + 1;
      }
      return lines;
    });
  }
  if (count) {
    if (re == 0) {
      lines = 0;  // a Ctrl-Z first thing: the log holds no line
    } else if (counted < re) {
      lines += StartsIn(b, std::max<std::size_t>(counted, 1), re);
    } else if (counted > re) {
      lines -= StartsIn(b, re, counted);  // counted past a Ctrl-Z
    }
    cut.lines = lines;
  }
  return cut;
}

}  // namespace korvanex
