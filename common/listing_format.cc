/*
 * Formats count records as text columns, CSV or JSON lines. RowOf copies a record's fields as
 * stored, and ListingLine cleans the dates and lays the row out in the chosen form; ListingLines
 * puts the header in front and does this for a whole list. Conversion from code page 437 happens
 * only for CSV and JSON, while text rows keep the stored bytes.
 */
#include "common/listing_format.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/cp437.h"
#include "platform/strkit.h"

namespace common {

namespace {

constexpr std::size_t kNameWidth = 12;
constexpr int kCountWidth = 6;
constexpr std::size_t kDateWidth = 10;

std::string TrimTrailingBlanks(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ') {
    --end;
  }
  return std::string(text.substr(0, end));
}

std::string CountText(const ListingRow& row) {
  // Zero gives "0"; only a missing count gives empty text.
  return row.count ? std::to_string(*row.count) : std::string();
}

}  // namespace

ListingRow RowOf(const FILEDBREC& rec) {
  ListingRow row;
  row.name = rec.FILENAME.str();
  row.count = rec.DLCOUNT;
  row.first = rec.FIRSTDOWNLOAD.str();
  row.last = rec.LASTDOWNLOAD.str();
  return row;
}

ListingForm FormOfFileName(std::string_view name) {
  const auto ends_with = [name](std::string_view tail) {
    // The length test comes first, since a name shorter than the tail would make the subtraction
    // wrap around.
    return name.size() >= tail.size() &&
           platform::UPPER(name.substr(name.size() - tail.size())) == tail;
  };
  if (ends_with(".CSV")) {
    return ListingForm::kCsv;
  }
  if (ends_with(".JSON")) {
    return ListingForm::kJson;
  }
  return ListingForm::kText;
}

std::string ListedDate(std::string_view stored) {
  // Must come before the digit test, which would otherwise list this value as 1900-00-00.
  if (stored == "19000000") {
    return {};
  }
  bool digits = stored.size() == 8;
  for (const char c : stored) {
    digits = digits && c >= '0' && c <= '9';
  }
  if (digits) {
    return std::string(stored.substr(0, 4)) + "-" + std::string(stored.substr(4, 2)) + "-" +
           std::string(stored.substr(6, 2));
  }
  // Blanks are dropped at both ends, so a date of blanks only comes out empty.
  std::size_t begin = 0;
  while (begin < stored.size() && stored[begin] == ' ') {
    ++begin;
  }
  return TrimTrailingBlanks(stored.substr(begin));
}

std::string ListedName(std::string_view stored) {
  return TrimTrailingBlanks(stored);
}

std::optional<std::string> ListingHeader(ListingForm form, bool with_line) {
  switch (form) {
    case ListingForm::kText:
      // These widths must match ListingLine's: name in columns 1 to 12, count in 15 to 20, first
      // date in 23 to 32, last date from 35.
      return platform::PADLEFT("Name", kNameWidth, ' ') + "  " +
             platform::PADLEFT(" Count", kCountWidth, ' ') + "  " +
             platform::PADLEFT("First", kDateWidth, ' ') + "  Last";
    case ListingForm::kCsv:
      // with_line must agree with the rows: ListingLine adds the fifth field only where row.line
      // is set.
      return with_line ? "name,count,first,last,line" : "name,count,first,last";
    case ListingForm::kJson:
      return std::nullopt;
  }
  return std::nullopt;
}

std::string ListingLine(ListingForm form, const ListingRow& row) {
  const std::string first = ListedDate(row.first);
  const std::string last = ListedDate(row.last);
  switch (form) {
    case ListingForm::kText: {
      const std::string count = row.count ? platform::RightAligned(*row.count, kCountWidth)
                                          : std::string(kCountWidth, ' ');
      // The name's width grows with a name over 12 characters, which moves that row's other
      // columns right. The final trim removes the blanks left by missing dates.
      return TrimTrailingBlanks(
          platform::PADLEFT(row.name, std::max(kNameWidth, row.name.size()), ' ') + "  " + count +
          "  " + platform::PADLEFT(first, kDateWidth, ' ') + "  " + last);
    }
    case ListingForm::kCsv: {
      // An empty value still gets its comma, so the columns hold: FOO.ZIP with count 3 and no
      // dates gives "FOO.ZIP,3,,".
      std::string out = CsvField(platform::Cp437ToUtf8(ListedName(row.name))) + "," +
                        CountText(row) + "," + CsvField(platform::Cp437ToUtf8(first)) + "," +
                        CsvField(platform::Cp437ToUtf8(last));
      if (row.line) {
        out += ',';
        out += CsvField(platform::Cp437ToUtf8(*row.line));
      }
      return out;
    }
    case ListingForm::kJson: {
      // The stored bytes go in unconverted because JsonString does the code page step itself;
      // converting here as well would garble them. A missing count becomes null, not zero.
      std::string out = "{\"name\":" + JsonString(ListedName(row.name)) +
                        ",\"count\":" + (row.count ? CountText(row) : std::string("null")) +
                        ",\"first\":" + JsonString(first) + ",\"last\":" + JsonString(last);
      if (row.line) {
        out += ",\"line\":" + JsonString(*row.line);
      }
      return out + "}";
    }
  }
  return {};
}

std::string CsvField(std::string_view text) {
  const bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                     (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quote) {
    return std::string(text);
  }
  std::string out = "\"";
  for (const char c : text) {
    // A quote inside the field is doubled: A"B becomes "A""B".
    if (c == '"') {
      out += '"';
    }
    out += c;
  }
  return out + "\"";
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, a byte above 127 is negative and would pass for a control byte in the
    // test below.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", byte);
      out += buf;
    } else {
      platform::AppendUtf8(platform::Cp437CodePoint(byte), &out);
    }
  }
  return out + "\"";
}

std::vector<std::string> ListingLines(ListingForm form, const std::vector<FILEDBREC>& entries) {
  std::vector<std::string> lines;
  // JSON has no header, which leaves one object on each line. RowOf sets no scan-list line, hence
  // the false.
  if (std::optional<std::string> header = ListingHeader(form, false)) {
    lines.push_back(std::move(*header));
  }
  for (const FILEDBREC& rec : entries) {
    lines.push_back(ListingLine(form, RowOf(rec)));
  }
  return lines;
}

}  // namespace common
