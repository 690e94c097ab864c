#include "counter/anchor_search.h"

#include <algorithm>
#include <bit>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// 32 bytes a step on processors that have it, chosen as the program runs.
#if defined(__x86_64__) && defined(__GNUC__)
#define KVX_AVX2 1
#include <immintrin.h>
#endif

namespace korvanex {

namespace {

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
// The four anchor pairs and the end-of-file mark, for 16 positions a step.
class SseMarks {
 public:
  SseMarks(const AnchorLanes& lanes, char stop) : stop_(_mm_set1_epi8(stop)) {
    for (int k = 0; k < 4; ++k) {
      f_[k] = _mm_set1_epi8(lanes.firsts[k]);
      s_[k] = _mm_set1_epi8(lanes.seconds[k]);
      m_[k] = _mm_set1_epi8(lanes.third_masks[k]);
      t_[k] = _mm_set1_epi8(lanes.thirds[k]);
    }
  }

  // The positions of x (y, z: the bytes one and two further on) where an
  // anchor pair that its third byte does not rule out, or the mark, stands.
  __m128i Anchors(__m128i x, __m128i y, __m128i z) const {
    return _mm_or_si128(_mm_or_si128(_mm_or_si128(Lane(x, y, z, 0), Lane(x, y, z, 1)),
                                     _mm_or_si128(Lane(x, y, z, 2), Lane(x, y, z, 3))),
                        _mm_cmpeq_epi8(x, stop_));
  }

  // The positions of x after which a line starts: a LF, or a CR that no LF
  // follows.
  static __m128i LineEnds(__m128i x, __m128i y) {
    const __m128i lf = _mm_set1_epi8('\n');
    return _mm_or_si128(
        _mm_cmpeq_epi8(x, lf),
        _mm_andnot_si128(_mm_cmpeq_epi8(y, lf), _mm_cmpeq_epi8(x, _mm_set1_epi8('\r'))));
  }

 private:
  __m128i Lane(__m128i x, __m128i y, __m128i z, int k) const {
    return _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(x, f_[k]), _mm_cmpeq_epi8(y, s_[k])),
                         _mm_cmpeq_epi8(_mm_and_si128(z, m_[k]), t_[k]));
  }

  __m128i f_[4], s_[4], m_[4], t_[4];
  __m128i stop_;
};
#endif

#if defined(KVX_AVX2)
// MarksRun for four anchors, 32 positions a step, with the anchors held in
// registers for the whole run. Every processor with AVX2 counts bits in
// one instruction.
__attribute__((target("avx2,popcnt"))) void MarksRunAvx2(const char* p, std::size_t n,
                                                         const AnchorLanes& lanes, char stop,
                                                         std::uint64_t* marks,
                                                         std::uint64_t* starts, int* ones) {
  __m256i f[4];
  __m256i s[4];
  __m256i m[4];
  __m256i t[4];
  for (int k = 0; k < 4; ++k) {
    f[k] = _mm256_set1_epi8(lanes.firsts[k]);
    s[k] = _mm256_set1_epi8(lanes.seconds[k]);
    m[k] = _mm256_set1_epi8(lanes.third_masks[k]);
    t[k] = _mm256_set1_epi8(lanes.thirds[k]);
  }
  const __m256i stops = _mm256_set1_epi8(stop);
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i cr = _mm256_set1_epi8('\r');
  auto lane = [&](__m256i x, __m256i y, __m256i z, int k) __attribute__((target("avx2"))) {
    return _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpeq_epi8(x, f[k]), _mm256_cmpeq_epi8(y, s[k])),
        _mm256_cmpeq_epi8(_mm256_and_si256(z, m[k]), t[k]));
  };
  for (std::size_t block = 0; block < n; ++block, p += 64) {
    std::uint64_t found = 0;
    std::uint64_t begins = 0;
    for (int k = 0; k < 64; k += 32) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k));
      const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k + 1));
      const __m256i z = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k + 2));
      const __m256i a =
          _mm256_or_si256(_mm256_or_si256(_mm256_or_si256(lane(x, y, z, 0), lane(x, y, z, 1)),
                                          _mm256_or_si256(lane(x, y, z, 2), lane(x, y, z, 3))),
                          _mm256_cmpeq_epi8(x, stops));
      found |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(a))} << k;
      const __m256i after_lf = _mm256_cmpeq_epi8(x, lf);
      const __m256i after_lone_cr =
          _mm256_andnot_si256(_mm256_cmpeq_epi8(y, lf), _mm256_cmpeq_epi8(x, cr));
      const __m256i e = _mm256_or_si256(after_lf, after_lone_cr);
      begins |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(e))} << k;
    }
    marks[block] = found;
    starts[block] = begins;
    ones[block] = __builtin_popcountll(begins);
  }
}
#endif

}  // namespace

AnchorSearch::AnchorSearch(const std::vector<ScanText>& texts, bool wide, bool widest)
    : texts_(texts), wide_(wide) {
  std::size_t n = 0;
  for (const ScanText& t : texts_) {
    const char f = t.text[t.anchor];
    const char g = t.text[t.anchor + 1];
    first_[static_cast<unsigned char>(f)] = true;
    bool known = false;
    for (std::size_t k = 0; k < n; ++k) {
      known = known || (lanes_.firsts[k] == f && lanes_.seconds[k] == g);
    }
    if (known) {
      continue;
    }
    if (n == 4) {
      wide_ = false;  // more anchors than lanes
      continue;
    }
    lanes_.firsts[n] = f;
    lanes_.seconds[n] = g;
    ++n;
  }
  first_[static_cast<unsigned char>(kStop)] = true;
  if (n == 0) {
    wide_ = false;
  }
  for (std::size_t k = 0; k < texts_.size(); ++k) {
    places_.push_back(k);
  }
  if (wide_) {
    // MatchAt looks only at the texts of the anchor it is at.
    std::vector<ScanText> grouped;
    places_.clear();
    for (std::size_t k = 0; k < n; ++k) {
      lane_begin_[k] = grouped.size();
      for (std::size_t t = 0; t < texts.size(); ++t) {
        if (texts[t].text[texts[t].anchor] == lanes_.firsts[k] &&
            texts[t].text[texts[t].anchor + 1] == lanes_.seconds[k]) {
          grouped.push_back(texts[t]);
          places_.push_back(t);
        }
      }
      // The bytes after the pair that the lane's texts allow: those that
      // agree with all of theirs in the bits where theirs agree.
      bool any = false;
      unsigned first = 0;
      unsigned differ = 0;
      for (std::size_t t = lane_begin_[k]; t < grouped.size(); ++t) {
        const ScanText& g = grouped[t];
        if (g.anchor + 2 >= g.text.size()) {
          any = true;
          break;
        }
        const auto c = static_cast<unsigned char>(g.text[g.anchor + 2]);
        first = t == lane_begin_[k] ? c : first;
        differ |= c ^ first;
      }
      const unsigned mask = any ? 0u : ~differ & 0xffu;
      lanes_.third_masks[k] = static_cast<char>(mask);
      lanes_.thirds[k] = static_cast<char>(first & mask);
    }
    for (std::size_t k = n; k <= 4; ++k) {
      lane_begin_[k] = grouped.size();
    }
    texts_ = std::move(grouped);
  }
  for (const ScanText& t : texts_) {
    std::uint64_t head = 0;
    std::uint64_t mask = 0;
    for (std::size_t k = 0; k < 8 && k < t.text.size(); ++k) {
      head |= std::uint64_t{static_cast<unsigned char>(t.text[k])} << (8 * k);
      mask |= std::uint64_t{0xff} << (8 * k);
    }
    heads_.push_back(head);
    head_masks_.push_back(mask);
  }
  // A text u starting d bytes before a text t, with its anchor after t's:
  // then t's first anchor can come before u's start.
  for (const ScanText& t : texts) {
    for (const ScanText& u : texts) {
      for (std::size_t d = 1; d + t.anchor < u.anchor; ++d) {
        const std::size_t overlap = std::min(t.text.size(), u.text.size() - d);
        if (u.text.substr(d, overlap) == t.text.substr(0, overlap)) {
          first_found_starts_first_ = false;
        }
      }
    }
  }
  // Unused lanes repeat the first anchor.
  for (std::size_t k = n; k < 4 && n > 0; ++k) {
    lanes_.firsts[k] = lanes_.firsts[0];
    lanes_.seconds[k] = lanes_.seconds[0];
    lanes_.third_masks[k] = lanes_.third_masks[0];
    lanes_.thirds[k] = lanes_.thirds[0];
  }
#if defined(KVX_AVX2) && defined(__SSE2__)
  widest_ = wide_ && widest && __builtin_cpu_supports("avx2");
#else
  (void)widest;
#endif
}

std::size_t AnchorSearch::Find(const char* b, std::size_t from, std::size_t to,
                               LineStarts* starts) const {
#if defined(__SSE2__)
  if (wide_) {
    const SseMarks anchors(lanes_, kStop);
    const __m128i zero = _mm_setzero_si128();
    auto sum = [&](__m128i counts) {
      const __m128i halves = _mm_sad_epu8(counts, zero);
      return std::int64_t{_mm_cvtsi128_si32(halves)} + std::int64_t{_mm_extract_epi16(halves, 4)};
    };
    // A step passed over counts the line starts at the 16 positions after
    // its first byte, from the bytes already loaded: each one that starts
    // a line is a byte of all ones, subtracted from a byte counter that is
    // summed before any of its bytes can pass 255.
    bool counting = starts != nullptr && starts->upto == from + 1;
    __m128i counts = zero;
    int steps = 0;
    std::int64_t counted = 0;
    std::size_t found = to;
    for (; from + 18 <= to; from += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + from));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + from + 1));
      const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + from + 2));
      const __m128i m = anchors.Anchors(x, y, z);
      if (const auto bits = static_cast<unsigned>(_mm_movemask_epi8(m)); bits != 0) {
        found = from + static_cast<std::size_t>(std::countr_zero(bits));
        break;
      }
      if (counting) {
        if (from + 17 > starts->limit) {
          counting = false;
          continue;
        }
        counts = _mm_sub_epi8(counts, SseMarks::LineEnds(x, y));
        starts->upto = from + 17;
        if (++steps == 255) {
          counted += sum(counts);
          counts = zero;
          steps = 0;
        }
      }
    }
    if (starts != nullptr) {
      starts->count += counted + sum(counts);
    }
    if (found != to) {
      return found;
    }
  }
#endif
  for (; from < to; ++from) {
    const auto c = static_cast<unsigned char>(b[from]);
    if (!first_[c]) {
      continue;
    }
    if (c == static_cast<unsigned char>(kStop)) {
      return from;
    }
    if (from + 1 < to) {
      for (const ScanText& t : texts_) {
        if (b[from] == t.text[t.anchor] && b[from + 1] == t.text[t.anchor + 1]) {
          return from;
        }
      }
    }
  }
  return to;
}

void AnchorSearch::MarksRun(const char* p, std::size_t n, std::uint64_t* marks,
                            std::uint64_t* starts, int* ones) const {
#if defined(KVX_AVX2) && defined(__SSE2__)
  if (widest_) {
    MarksRunAvx2(p, n, lanes_, kStop, marks, starts, ones);
    return;
  }
#endif
  for (std::size_t k = 0; k < n; ++k) {
    marks[k] = Marks64Narrow(p + 64 * k, &starts[k]);
    ones[k] = CountOnes(starts[k]);
  }
}

std::uint64_t AnchorSearch::Marks64Narrow(const char* p, std::uint64_t* starts) const {
  std::uint64_t marks = 0;
  std::uint64_t begins = 0;
  int k = 0;
#if defined(__SSE2__)
  if (wide_) {
    const SseMarks anchors(lanes_, kStop);
    for (; k < 64; k += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + 1));
      const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + 2));
      const __m128i m = anchors.Anchors(x, y, z);
      marks |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(m))} << k;
      const __m128i s = SseMarks::LineEnds(x, y);
      begins |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(s))} << k;
    }
  }
#endif
  for (; k < 64; ++k) {
    const auto c = static_cast<unsigned char>(p[k]);
    begins |= std::uint64_t{p[k] == '\n' || (p[k] == '\r' && p[k + 1] != '\n')} << k;
    if (!first_[c]) {
      continue;
    }
    bool mark = c == static_cast<unsigned char>(kStop);
    for (const ScanText& t : texts_) {
      mark = mark || (p[k] == t.text[t.anchor] && p[k + 1] == t.text[t.anchor + 1]);
    }
    marks |= std::uint64_t{mark} << k;
  }
  *starts = begins;
  return marks;
}

std::size_t AnchorSearch::MatchAt(const char* b, std::size_t i, std::size_t lo, std::size_t hi,
                                  std::size_t* end, std::size_t* which) const {
  std::size_t start = kNone;
  std::size_t from = 0;
  std::size_t to = texts_.size();
  if (wide_) {
    std::size_t k = 0;
    while (k < 4 && (lanes_.firsts[k] != b[i] || lanes_.seconds[k] != b[i + 1])) {
      ++k;
    }
    if (k == 4) {
      return kNone;
    }
    from = lane_begin_[k];
    to = lane_begin_[k + 1];
  }
  for (std::size_t k = from; k < to; ++k) {
    const ScanText& t = texts_[k];
    const std::size_t a = t.anchor;
    // Texts of another anchor are passed over before their bounds are.
    if (b[i] != t.text[a] || b[i + 1] != t.text[a + 1]) {
      continue;
    }
    if (i < lo + a || i - a + t.text.size() > hi || i - a >= start) {
      continue;
    }
    const char* at = b + i - a;
    bool match = false;
    if (i - a + 8 <= hi) {
      // The bytes as a little-endian word, whatever the processor's order.
      std::uint64_t word = 0;
      for (std::size_t k = 0; k < 8; ++k) {
        word |= std::uint64_t{static_cast<unsigned char>(at[k])} << (8 * k);
      }
      match = ((word ^ heads_[k]) & head_masks_[k]) == 0 &&
              (t.text.size() <= 8 || Matches(at + 8, t.text.substr(8)));
    } else {
      match = Matches(at, t.text);
    }
    if (match) {
      start = i - a;
      *end = start + t.text.size();
      *which = places_[k];
    }
  }
  return start;
}

}  // namespace korvanex
