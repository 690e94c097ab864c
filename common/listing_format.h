// The rows both programs write for other tools: an entry's name, count and
// first and last dates as aligned text columns, CSV (RFC 4180, a header row)
// or one JSON object a line. CSV and JSON are UTF-8: a name's bytes above
// 127 become the characters code page 437 shows for them.
#ifndef COMMON_LISTING_FORMAT_H_
#define COMMON_LISTING_FORMAT_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/count_record.h"

namespace common {

enum class ListingForm { kText, kCsv, kJson };

struct ListingRow {
  std::string name;          // as stored
  std::optional<int> count;  // none: the name has no entry
  std::string first;         // as stored: yyyymmdd, blanks or "19000000"
  std::string last;
  std::optional<std::string> line;  // a candidate's scan-list line
};

// The row of a count record.
ListingRow RowOf(const FILEDBREC& rec);

// ".csv" or ".json" at the end of name, in any case; text otherwise.
ListingForm FormOfFileName(std::string_view name);

// A stored date as listed: empty for blanks and "19000000", yyyy-mm-dd for
// eight digits, anything else as stored without its blanks.
std::string ListedDate(std::string_view stored);

// The name as CSV and JSON give it: without the blanks that fill it to 12.
std::string ListedName(std::string_view stored);

// The line before the rows: column titles, the CSV header, or none for JSON.
std::optional<std::string> ListingHeader(ListingForm form, bool with_line);

// One row, without a line end. Text columns leave out the scan-list line.
std::string ListingLine(ListingForm form, const ListingRow& row);

// A whole listing of entries: the form's header line, if it has one, then a
// row for each entry, without line ends.
std::vector<std::string> ListingLines(ListingForm form, const std::vector<FILEDBREC>& entries);

// One field quoted as RFC 4180 needs (commas, quotes, line ends, blanks at
// either end); the text itself unchanged.
std::string CsvField(std::string_view text);

// text as a JSON string with its quotes: quote, backslash and control bytes
// escaped, bytes above 127 as their code page 437 characters.
std::string JsonString(std::string_view text);

}  // namespace common

#endif  // COMMON_LISTING_FORMAT_H_
