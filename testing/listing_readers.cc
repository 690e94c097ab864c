/*
 * Turns CSV, one-line JSON objects and line-based text back into plain containers that tests can
 * compare. The CSV and JSON readers report malformed input mainly as GoogleTest failures, so a
 * caller may still receive what was read up to that point. The JSON reader walks its line with a
 * single index, which it lends to the string decoder to move forward.
 */
#include "testing/listing_readers.h"

#include <gtest/gtest.h>

#include "platform/cp437.h"

namespace testing_support {

namespace {

// Expects *pos on the opening quote and leaves it one past the closing quote. If the string never
// closes, *pos ends beyond s.size(), so callers must test it before indexing.
std::string JsonString(const std::string& s, std::size_t* pos) {
  std::string out;
  std::size_t i = *pos + 1;
  for (; i < s.size() && s[i] != '"'; ++i) {
    if (static_cast<unsigned char>(s[i]) < 0x20) {
      ADD_FAILURE() << "raw control byte in a JSON string: " << s;
    }
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    // A backslash as the last byte leaves i at the end, where the unterminated check below reports
    // it.
    if (++i >= s.size()) {
      break;
    }
    switch (s[i]) {
      case '"':
      case '\\':
      case '/':
        out += s[i];
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u':
        // std::stoul throws when no hex number starts here. Adding 4 rests i on the last digit,
        // and the loop's own step moves past it.
        platform::AppendUtf8(static_cast<char32_t>(std::stoul(s.substr(i + 1, 4), nullptr, 16)),
                             &out);
        i += 4;
        break;
      default:
        ADD_FAILURE() << "unknown escape in " << s;
    }
  }
  if (i >= s.size()) {
    ADD_FAILURE() << "unterminated JSON string: " << s;
  }
  *pos = i + 1;
  return out;
}

}  // namespace

std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> fields(1);
  bool quoted = false;
  // Stays set after the closing quote until the field ends, so text behind an empty quoted field
  // is caught too.
  bool was_quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Must come before the test for a closing quote: "a""b" reads as a"b.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      if (!fields.back().empty() || was_quoted) {
        ADD_FAILURE() << "quote inside an unquoted field at byte " << i;
      }
      quoted = was_quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
      was_quoted = false;
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      records.push_back(std::move(fields));
      // Restores the single empty field that fields.back() relies on after the move.
      fields.assign(1, std::string());
      was_quoted = false;
      ++i;
    } else {
      if (was_quoted) {
        ADD_FAILURE() << "text after a closing quote at byte " << i;
      }
      // A CR or LF outside a CR LF pair also lands here, as field text.
      fields.back() += c;
    }
  }
  EXPECT_FALSE(quoted) << "unterminated quote";
  EXPECT_TRUE(fields.size() == 1 && fields[0].empty()) << "last record without its line end";
  return records;
}

std::map<std::string, std::optional<std::string>> ParseJsonObject(const std::string& line) {
  std::map<std::string, std::optional<std::string>> object;
  std::size_t i = 0;
  if (line.empty() || line[0] != '{' || line.back() != '}') {
    ADD_FAILURE() << "not one JSON object: " << line;
    return object;
  }
  ++i;
  while (i < line.size() && line[i] != '}') {
    if (line[i] != '"') {
      ADD_FAILURE() << "name expected at byte " << i << ": " << line;
      return object;
    }
    const std::string name = JsonString(line, &i);
    if (i >= line.size() || line[i] != ':') {
      ADD_FAILURE() << "':' expected: " << line;
      return object;
    }
    ++i;
    std::optional<std::string> value;
    if (line.compare(i, 4, "null") == 0) {
      i += 4;
    } else if (i < line.size() && line[i] == '"') {
      value = JsonString(line, &i);
    } else {
      // Only digits and minus signs are taken: 3.5 gives 3, then the next pass fails on the dot.
      const std::size_t start = i;
      while (i < line.size() && (line[i] == '-' || (line[i] >= '0' && line[i] <= '9'))) {
        ++i;
      }
      if (i == start) {
        ADD_FAILURE() << "value expected at byte " << i << ": " << line;
        return object;
      }
      value = line.substr(start, i - start);
    }
    EXPECT_TRUE(object.emplace(name, value).second) << "name twice: " << name;
    if (i < line.size() && line[i] == ',') {
      ++i;
    }
  }
  // The loop stops at the first brace outside a string; for {} that is i = 1 with size 2.
  EXPECT_EQ(i + 1, line.size()) << "text after the object: " << line;
  return object;
}

// A final line end adds no empty line, but blank lines between others are kept.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace testing_support
