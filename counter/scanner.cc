#include "counter/scanner.h"

#include <algorithm>
#include <bit>
#include <span>
#include <string>

#include "counter/counting.h"
#include "counter/log_positions.h"
#include "counter/log_scan.h"
#include "counter/params.h"
#include "counter/run_state.h"
#include "counter/tally.h"
#include "platform/screen.h"
#include "platform/strkit.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvanex {

namespace {

constexpr std::string_view kOpusDl = "OPUS DL-";
constexpr std::string_view kBinkSent = "BINK Sent-";
constexpr std::string_view kOpusDisplay = "OPUS Display";
constexpr std::string_view kMaxDl = "MAX  DL-";
// Maximus writes it when a caller leaves.
constexpr std::string_view kOffLine = " off-line. Calls=";
// In test mode only this many lines are examined.
constexpr std::int32_t kTestLines = 500;

// Copy(s, column, count) with 1-based columns: empty past the end.
std::string_view Columns(std::string_view s, std::size_t column, std::size_t count) {
  if (column < 1 || column > s.size()) {
    return {};
  }
  return s.substr(column - 1, count);
}

// Whether the bytes at at begin with text; the texts are a few bytes long,
// and a loop beats a call.
bool Matches(const char* at, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (at[i] != text[i]) {
      return false;
    }
  }
  return true;
}

// line.find(text, from), for the markers looked for in every examined
// line: 16 places a step by the text's first and last bytes, where the
// library's search calls out once for each place its first byte stands.
std::size_t FindText(std::string_view line, std::string_view text, std::size_t from = 0) {
  const std::size_t n = text.size();
  if (n < 2 || line.size() < n) {
    return line.find(text, from);
  }
  const std::size_t last_at = line.size() - n;  // the last place it can start
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(text.front());
  const __m128i last = _mm_set1_epi8(text.back());
  for (; i + 16 <= last_at + 1; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + i));
    const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + i + n - 1));
    auto bits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(z, last))));
    for (; bits != 0; bits &= bits - 1) {
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(bits));
      if (Matches(line.data() + at + 1, text.substr(1, n - 2))) {
        return at;
      }
    }
  }
#endif
  for (; i <= last_at; ++i) {
    if (Matches(line.data() + i, text)) {
      return i;
    }
  }
  return std::string_view::npos;
}

// Whether line holds "L-", "t-" or "sp", as each marker does: most lines
// the scan examines hold none, and are passed over at the cost of one
// search instead of one for each marker.
bool MayHoldMarker(std::string_view line) {
  const char* b = line.data();
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i dash = _mm_set1_epi8('-');
  const __m128i big_l = _mm_set1_epi8('L');
  const __m128i t = _mm_set1_epi8('t');
  const __m128i s = _mm_set1_epi8('s');
  const __m128i p = _mm_set1_epi8('p');
  for (; i + 17 <= line.size(); i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 1));
    const __m128i m =
        _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(y, dash),
                                   _mm_or_si128(_mm_cmpeq_epi8(x, big_l), _mm_cmpeq_epi8(x, t))),
                     _mm_and_si128(_mm_cmpeq_epi8(x, s), _mm_cmpeq_epi8(y, p)));
    if (_mm_movemask_epi8(m) != 0) {
      return true;
    }
  }
#endif
  for (; i + 1 < line.size(); ++i) {
    if ((b[i + 1] == '-' && (b[i] == 'L' || b[i] == 't')) || (b[i] == 's' && b[i + 1] == 'p')) {
      return true;
    }
  }
  return false;
}

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

namespace {

// The name texts of the markers, found at index at of line.
std::string_view OpusDlText(std::string_view line, std::size_t at) {
  return Columns(line, at + 1 + 10, 255);
}

std::string_view BinkText(std::string_view line, std::size_t at) {
  std::string_view rest = Columns(line, at + 1 + 12, 255);
  const std::size_t blank = rest.find(' ');
  if (blank != std::string_view::npos) {
    rest.remove_prefix(blank + 1);
  }
  return rest;
}

// "OPUS Display" at display, or npos for "MAX  DL-" alone, which takes its
// text from column 13 of the line.
std::string_view DisplayText(std::string_view line, std::size_t display) {
  const std::size_t p = display == std::string_view::npos ? 0 : display + 1;
  return Columns(line, p + 13, 255);
}

// NameText where no marker starts before from.
bool NameTextFrom(std::string_view line, std::size_t from, std::string_view* text) {
  // The first marker that applies wins, so the later ones are looked for
  // only when the earlier are absent.
  if (!MayHoldMarker(line.substr(from))) {
    return false;
  }
  if (const std::size_t opus_dl = FindText(line, kOpusDl, from);
      opus_dl != std::string_view::npos) {
    *text = OpusDlText(line, opus_dl);
    return true;
  }
  if (const std::size_t bink = FindText(line, kBinkSent, from); bink != std::string_view::npos) {
    *text = BinkText(line, bink);
    return true;
  }
  const std::size_t display = FindText(line, kOpusDisplay, from);
  if (display == std::string_view::npos && FindText(line, kMaxDl, from) == std::string_view::npos) {
    return false;
  }
  *text = DisplayText(line, display);
  return true;
}

}  // namespace

bool NameText(std::string_view line, std::string_view* text) {
  return NameTextFrom(line, 0, text);
}

bool NameText(std::string_view line, std::string* text) {
  std::string_view view;
  if (!NameText(line, &view)) {
    return false;
  }
  *text = view;
  return true;
}

namespace {

bool IsSeparator(char c) {
  // "/" too: boards on Unix-like systems write such paths, and no DOS name
  // holds one.
  return c == ':' || c == '\\' || c == '/';
}

// Where the last path component of text starts: every download line
// passes through here, so 16 bytes a step from the end where the
// processor can.
std::size_t LastComponent(std::string_view text) {
  std::size_t from = text.size();
#if defined(__SSE2__)
  const __m128i colon = _mm_set1_epi8(':');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i slash = _mm_set1_epi8('/');
  for (; from >= 16; from -= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from - 16));
    const __m128i m =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, colon), _mm_cmpeq_epi8(x, backslash)),
                     _mm_cmpeq_epi8(x, slash));
    if (const auto bits = static_cast<std::uint32_t>(_mm_movemask_epi8(m)); bits != 0) {
      return from - 16 + static_cast<std::size_t>(32 - std::countl_zero(bits));
    }
  }
#endif
  while (from > 0 && !IsSeparator(text[from - 1])) {
    --from;
  }
  return from;
}

}  // namespace

common::FILENAMEKEY KeyOfName(std::string_view text) {
  const std::size_t from = LastComponent(text);
  const std::string_view bare = text.substr(from);
  common::FILENAMEKEY key;
  key.len = 12;
  for (std::size_t i = 0; i < 12; ++i) {
    char c = i < bare.size() ? bare[i] : ' ';
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
    key.chars[i] = c;
  }
  return key;
}

bool IsCallLine(std::string_view line) {
  if (line.empty() || line[0] != '+') {
    return false;
  }
  const std::size_t last = line.find_last_not_of(' ');
  return line.substr(0, last + 1).ends_with(" calling");
}

namespace {

// IsOffLine where the off-line text does not start before from.
bool IsOffLineFrom(std::string_view line, std::size_t from) {
  if (line.empty() || line[0] != '+') {
    return false;
  }
  // Looked for from its rarer second byte on: blanks are everywhere.
  const std::string_view rest = kOffLine.substr(1);
  for (std::size_t at = FindText(line, rest, std::max<std::size_t>(from, 1));
       at != std::string_view::npos; at = FindText(line, rest, at + 1)) {
    if (line[at - 1] == ' ') {
      return true;
    }
  }
  return false;
}

}  // namespace

bool IsOffLine(std::string_view line) {
  return IsOffLineFrom(line, 0);
}

std::vector<std::string> ExcludedTexts(std::string_view matrixpath) {
  std::vector<std::string> texts;
  while (!matrixpath.empty()) {
    const std::size_t semi = matrixpath.find(';');
    const std::string_view piece = matrixpath.substr(0, semi);
    if (!piece.empty()) {
      texts.push_back(platform::UPPER(piece));
    }
    if (semi == std::string_view::npos) {
      break;
    }
    matrixpath.remove_prefix(semi + 1);
  }
  return texts;
}

common::STR8 CONVERTDATE(std::string_view logdate, const RunDate& today) {
  const std::string_view field = Columns(logdate, 4, 3);
  int month = 0;
  while (month < 13 && common::CALMONTH[month].view() != field) {
    ++month;
  }
  std::string month_text = month < 10 ? "0" : "";
  month_text += std::to_string(month);
  int year = 0;
  if (logdate.size() < 9) {
    year = month > today.CURRENTMONTH ? today.CURRENTYEAR - 1 : today.CURRENTYEAR;
  } else {
    const int yy = ReadWholeNumber(Columns(logdate, 8, 2));
    year = yy < 80 ? yy + 2000 : yy + 1900;
  }
  return common::STR8(std::to_string(year) + month_text + std::string(Columns(logdate, 1, 2)));
}

namespace {

void ShowStart(const Settings& settings) {
  if (!settings.QUIET) {
    platform::WriteLine("Processing log file " + settings.log_file_name);
    if (!settings.TESTMODE) {
      platform::Write("Working");
    }
  }
}

void ShowEnd(const Settings& settings, const RunState& run) {
  if (!settings.QUIET) {
    platform::WriteLine();
    platform::WriteLine(platform::RightAligned(run.DOWNCOUNT, 5) +
                        " downloads were found in this log");
  }
}

// Every line the scan acts on holds one of these: each marker holds "DL-",
// "Sent-" or "Display", a call line "calling", the end of a call the
// off-line text. The anchors are pairs of bytes in them that are rare in
// board logs, and the byte after each rules out most of the rest: "DL"
// then "-" passes over Maximus's "Free DL:" and "ll" then "i" or "s" the
// "caller" of every menu line. The two call texts share their pair, so
// that four pairs do.
const std::vector<ScanText>& ScanTexts() {
  static const std::vector<ScanText> kTexts = {
      {"DL-", 0}, {"Sent-", 3}, {"Display", 2}, {"calling", 2}, {kOffLine, 13}};
  return kTexts;
}
// Their places in that list.
enum ScanTextPlace : std::size_t { kDlText, kSentText, kDisplayText, kCallingText, kOffLineText };

// The marker of a line found by hit when hit decides it alone: the marker
// the found text is part of, and no marker it outranks further on (each
// starts with a text of the scan, and no pair MayHoldMarker looks for
// lies in the found text after its first byte).
bool NameTextDecided(std::string_view line, const TextHit& hit, std::string_view* text) {
  const std::size_t m = hit.at;
  if (m < 5) {
    return false;
  }
  const std::string_view before = line.substr(m - 5, 5);
  switch (hit.text) {
    case kDlText:
      if (before == kOpusDl.substr(0, 5)) {
        *text = OpusDlText(line, m - 5);  // it outranks every marker
        return true;
      }
      if (before == kMaxDl.substr(0, 5) && !MayHoldMarker(line.substr(m + 3))) {
        *text = DisplayText(line, std::string_view::npos);
        return true;
      }
      return false;
    case kSentText:
      if (before == kBinkSent.substr(0, 5) && !MayHoldMarker(line.substr(m + 5))) {
        *text = BinkText(line, m - 5);
        return true;
      }
      return false;
    case kDisplayText:
      if (before == kOpusDisplay.substr(0, 5) && !MayHoldMarker(line.substr(m + 7))) {
        *text = DisplayText(line, m - 5);
        return true;
      }
      return false;
    default:
      return false;
  }
}

// The n bytes at in with a to z upper-cased, into out; every download line
// passes through here, so 16 bytes a step where the processor can.
void FoldInto(const char* in, std::size_t n, char* out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i below = _mm_set1_epi8('a' - 1);
  const __m128i above = _mm_set1_epi8('z' + 1);
  const __m128i case_bit = _mm_set1_epi8(0x20);
  for (; i + 16 <= n; i += 16) {
    // Bytes from 128 up compare as negative: below 'a', left alone.
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i lower = _mm_and_si128(_mm_cmpgt_epi8(x, below), _mm_cmplt_epi8(x, above));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_sub_epi8(x, _mm_and_si128(lower, case_bit)));
  }
#endif
  for (; i < n; ++i) {
    out[i] = Upper(in[i]);
  }
}

// Whether line holds any of the upper-cased texts, letter case aside.
bool HoldsAny(std::string_view line, const std::vector<std::string>& texts) {
  if (texts.empty()) {
    return false;
  }
  // What the scan sees of a line fits on the stack.
  char buf[platform::TextReader::kMaxLine];
  std::string longer;
  char* upper = buf;
  if (line.size() > sizeof buf) {
    longer.resize(line.size());
    upper = longer.data();
  }
  FoldInto(line.data(), line.size(), upper);
  const std::string_view folded(upper, line.size());
  for (const std::string& t : texts) {
    if (FindText(folded, t) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// What one line asks of the scan, without acting on it, so that lines can
// be examined on several threads: reads only what it was made with, which
// stays as it is while the scan runs. On cache lines of its own: the
// examining threads read it for every download line, while the counting
// thread writes what lies around it.
class alignas(64) DownloadExaminer final : public LineExaminer {
 public:
  explicit DownloadExaminer(const Settings& settings)
      : sysop_name_(settings.SYSOPNAME),
        excluded_(ExcludedTexts(settings.MATRIXPATH.view())),
        exclude_all_(settings.MATRIXPATH.empty()) {}

  bool Examine(std::string_view line, LineOutcome* out) const override {
    return ExamineFrom(line, TextHit{}, out);
  }

  bool ExamineFound(std::string_view line, const TextHit& hit, LineOutcome* out) const override {
    return ExamineFrom(line, hit, out);
  }

 private:
  // With hit.text kNoText, the whole line is looked at; otherwise nothing
  // the scan looks for starts before hit.at.
  bool ExamineFrom(std::string_view line, const TextHit& hit, LineOutcome* out) const {
    const bool found = hit.text != TextHit::kNoText;
    const std::size_t from = found ? hit.at : 0;
    bool asks = false;
    if (IsCallLine(line)) {
      out->caller = Columns(line, 24, sysop_name_.size()) == sysop_name_.view() ? 1 : 0;
      asks = true;
    } else if (found && hit.text == kOffLineText ? line[0] == '+' : IsOffLineFrom(line, from)) {
      out->caller = 0;  // whoever was on has left: what follows is counted
      asks = true;
    }
    // Each marker starts five bytes before the text of the scan in it.
    std::string_view text;
    const bool named = (found && NameTextDecided(line, hit, &text)) ||
                       NameTextFrom(line, from < 5 ? 0 : from - 5, &text);
    if (named && !Excluded(line)) {
      const std::string_view date = Columns(line, 3, 6);
      std::copy(date.begin(), date.end(), out->date);
      out->date_len = static_cast<std::uint8_t>(date.size());
      out->key = KeyOfName(text);
      out->hash = DownloadTally::HashOf(out->key);
      out->download = true;
      asks = true;
    }
    return asks;
  }

  bool Excluded(std::string_view line) const { return exclude_all_ || HoldsAny(line, excluded_); }

  const Name50 sysop_name_;
  // The -M texts as the scan matches them, upper-cased and split at ";".
  const std::vector<std::string> excluded_;
  const bool exclude_all_;
};

// Acts on what a line asked: follows the caller, and counts a download not
// made by the sysop.
template <typename CountFn>
void Apply(RunState& run, const LineOutcome& line, CountFn&& count) {
  if (line.caller >= 0) {
    run.SYSOPCALL = line.caller == 1;
  }
  if (line.download) {
    run.LOGDATE = std::string_view(line.date, line.date_len);
    if (!run.SYSOPCALL) {
      count(line);
    }
  }
}

}  // namespace

void ScanLog(const Settings& settings, RunState& run, platform::TextReader& log) {
  const DownloadExaminer examiner(settings);
  ShowStart(settings);
  const bool dots = !settings.QUIET && !settings.TESTMODE;
  std::int64_t dotted = run.lines_before;  // lines whose dot (if any) is shown
  auto show_dots = [&](std::int64_t upto) {
    for (; dotted < upto; ++dotted) {
      if (dotted % 100 == 0) {
        platform::Write(".");
      }
    }
  };
  // Lines are numbered only where the run shows them or stops by them; call
  // lines are folded into the downloads except where test mode stops
  // examining in the middle of a slice.
  const bool count_lines = settings.TESTMODE || !settings.QUIET || PositionsKept(settings, run);
  LogScan scan(log, ScanTexts(), examiner, count_lines, !settings.TESTMODE, settings.scan_shape);
  DownloadTally tally(settings, run);
  // How many downloads ahead the table's slots are fetched into the cache.
  constexpr std::size_t kAhead = 8;
  std::span<const LineOutcome> batch;
  std::int64_t before = 0;
  while (scan.NextBatch(&batch, &before)) {
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (i + kAhead < batch.size()) {
        tally.Prefetch(batch[i + kAhead].hash);
      }
      const LineOutcome& line = batch[i];
      const std::int64_t number = line.number + before + run.lines_before;
      // Test mode reads the rest through but examines no more of it.
      if (settings.TESTMODE && number > kTestLines) {
        continue;
      }
      run.LINECOUNT = static_cast<std::int32_t>(number);
      if (dots) {
        show_dots(number);
      }
      Apply(run, line, [&](const LineOutcome& o) { tally.Count(o.key, o.hash); });
    }
  }
  tally.Flush();
  if (count_lines) {
    run.LOGRECS = static_cast<std::int32_t>(scan.lines());
  }
  if (dots) {
    show_dots(run.lines_before + scan.lines());
  }
  ShowEnd(settings, run);
}

void ScanLogEachDownload(const Settings& settings, RunState& run, platform::TextReader& log) {
  const DownloadExaminer examiner(settings);
  ShowStart(settings);
  std::string_view line;
  while (log.ReadLine(&line)) {
    ++run.LOGRECS;
    // Test mode reads the rest through but examines no more of it.
    if (settings.TESTMODE && run.LOGRECS > kTestLines) {
      continue;
    }
    run.LINECOUNT = run.lines_before + run.LOGRECS;
    if (!settings.QUIET && !settings.TESTMODE && run.LINECOUNT % 100 == 1) {
      platform::Write(".");
    }
    if (LineOutcome o; examiner.Examine(line, &o)) {
      Apply(run, o, [&](const LineOutcome& d) { INCREMENT(settings, run, d.key); });
    }
  }
  ShowEnd(settings, run);
}

}  // namespace korvanex
