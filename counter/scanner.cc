#include "counter/scanner.h"

#include <string>

#include "counter/counting.h"
#include "counter/params.h"
#include "counter/run_state.h"
#include "platform/screen.h"
#include "platform/strkit.h"

namespace korvanex {

platform::PString<9> LOGDATE;

namespace {

constexpr std::string_view kOpusDl = "OPUS DL-";
constexpr std::string_view kBinkSent = "BINK Sent-";
constexpr std::string_view kOpusDisplay = "OPUS Display";
constexpr std::string_view kMaxDl = "MAX  DL-";
// In test mode only this many lines are examined.
constexpr std::int32_t kTestLines = 500;

// Copy(s, column, count) with 1-based columns: empty past the end.
std::string_view Columns(std::string_view s, std::size_t column, std::size_t count) {
  if (column < 1 || column > s.size()) {
    return {};
  }
  return s.substr(column - 1, count);
}

bool Contains(std::string_view line, std::string_view text) {
  return line.find(text) != std::string_view::npos;
}

// A call line starts with "+" and has its first "calling" beyond column 30.
void FollowCaller(std::string_view line) {
  const std::size_t at = line.find("calling");
  if (at == std::string_view::npos || at + 1 <= 30 || line.empty() || line[0] != '+') {
    return;
  }
  const std::string_view caller = Columns(line, 24, SYSOPNAME.size());
  SYSOPCALL = caller == SYSOPNAME.view();
}

}  // namespace

bool NameText(std::string_view line, std::string* text) {
  const std::size_t opus_dl = line.find(kOpusDl);
  const std::size_t bink = line.find(kBinkSent);
  const std::size_t display = line.find(kOpusDisplay);
  if (opus_dl == std::string_view::npos && bink == std::string_view::npos &&
      display == std::string_view::npos && !Contains(line, kMaxDl)) {
    return false;
  }
  if (opus_dl != std::string_view::npos) {
    *text = Columns(line, opus_dl + 1 + 10, 255);
  } else if (bink != std::string_view::npos) {
    std::string rest(Columns(line, bink + 1 + 12, 255));
    const std::size_t blank = rest.find(' ');
    if (blank != std::string::npos) {
      rest.erase(0, blank + 1);
    }
    *text = rest;
  } else {
    // "MAX  DL-" alone takes its text from column 13 of the line.
    const std::size_t p = display == std::string_view::npos ? 0 : display + 1;
    *text = Columns(line, p + 13, 255);
  }
  return true;
}

common::FILENAMEKEY KeyOfName(std::string_view text) {
  // "/" too: boards on Unix-like systems write such paths, and no DOS name
  // holds one.
  const std::size_t cut = text.find_last_of(":\\/");
  const std::string_view bare = cut == std::string_view::npos ? text : text.substr(cut + 1);
  return common::FILENAMEKEY(
      platform::PADLEFT(platform::UPPER(platform::FIRST(12, bare)), 12, ' '));
}

common::STR8 CONVERTDATE(std::string_view logdate) {
  const std::string_view field = Columns(logdate, 4, 3);
  int month = 0;
  while (month < 13 && common::CALMONTH[month].view() != field) {
    ++month;
  }
  std::string month_text = month < 10 ? "0" : "";
  month_text += std::to_string(month);
  int year = 0;
  if (logdate.size() < 9) {
    year = month > CURRENTMONTH ? CURRENTYEAR - 1 : CURRENTYEAR;
  } else {
    const int yy = ReadWholeNumber(Columns(logdate, 8, 2));
    year = yy < 80 ? yy + 2000 : yy + 1900;
  }
  return common::STR8(std::to_string(year) + month_text + std::string(Columns(logdate, 1, 2)));
}

void SCANLOG(platform::TextReader& log) {
  if (!QUIET) {
    platform::WriteLine("Processing log file " + LOGFILENAME);
    if (!TESTMODE) {
      platform::Write("Working");
    }
  }
  std::string_view line;
  std::string text;
  while (log.ReadLine(&line)) {
    ++LOGRECS;
    // Test mode reads the rest through but examines no more of it.
    if (TESTMODE && LOGRECS > kTestLines) {
      continue;
    }
    LINECOUNT = LOGRECS;
    if (!QUIET && !TESTMODE && LINECOUNT % 100 == 1) {
      platform::Write(".");
    }
    FollowCaller(line);
    if (!Contains(line, MATRIXPATH.view()) && NameText(line, &text)) {
      LOGDATE = Columns(line, 3, 6);
      if (!SYSOPCALL) {
        INCREMENT(KeyOfName(text));
      }
    }
  }
  if (!QUIET) {
    platform::WriteLine();
    platform::WriteLine(platform::RightAligned(DOWNCOUNT, 5) + " downloads were found in this log");
  }
}

}  // namespace korvanex
