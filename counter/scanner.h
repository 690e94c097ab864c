// The log scan: one pass over the activity log, following the callers and
// handing every download to the counting step; and the log-date conversion.
#ifndef COUNTER_SCANNER_H_
#define COUNTER_SCANNER_H_

#include <string>
#include <string_view>
#include <vector>

#include "common/count_record.h"
#include "platform/pstring.h"
#include "platform/text_reader.h"

namespace korvanex {

struct RunDate;
struct RunState;
struct Settings;

// Reads log to its end, counting each download not made by the sysop and not
// in the excluded path into run, then prints the closing count unless quiet.
// Only the lines that can matter are looked at, and each file's entry is read
// and written once (DownloadTally).
void ScanLog(const Settings& settings, RunState& run, platform::TextReader& log);
// The same scan done the straightforward way: every line read and examined,
// every download counted into the database by INCREMENT. ScanLog must leave
// the database, the report and the screen exactly as this does.
void ScanLogEachDownload(const Settings& settings, RunState& run, platform::TextReader& log);

// The name text of a download line: what follows its marker, by the marker
// rules. False when the line holds no marker.
bool NameText(std::string_view line, std::string_view* text);
bool NameText(std::string_view line, std::string* text);

// A call line: it starts with "+" and, trailing blanks aside, ends with
// " calling", wherever that stands.
bool IsCallLine(std::string_view line);
// The end of a call: a line starting with "+" that holds " off-line. Calls=".
bool IsOffLine(std::string_view line);

// The exclude texts of an -M value: split at ";", empty texts left out,
// upper-cased for a match without regard to case. An empty value itself
// excludes every line; the scan sees to that.
std::vector<std::string> ExcludedTexts(std::string_view matrixpath);

// The key of a name text: its last path component (after the last ":", "\"
// or "/"), upper-cased, cut or blank-filled to 12 characters.
common::FILENAMEKEY KeyOfName(std::string_view text);

// A log date "dd Mon" (or "dd Mon yy") as yyyymmdd; a six-character date
// takes its year from today, the previous year for a month later than now.
common::STR8 CONVERTDATE(std::string_view logdate, const RunDate& today);

}  // namespace korvanex

#endif  // COUNTER_SCANNER_H_
