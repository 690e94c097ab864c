/*
 * Builds the analyser tests' inputs and the exact output expected of its runs. A database starts
 * as records in the older count format, which the real counter then converts in the test's folder;
 * the analyser is run there afterwards as a separate process. The expected report and count line
 * are put together here independently of the analyser, so a change to its page layout has to be
 * repeated here.
 */
#include "analyser/tests/fixture.h"

#include <gtest/gtest.h>

namespace meldrake_test {

namespace {

// One length byte, then capacity bytes padded with zeros; longer text is cut. "    3" with
// capacity 5 becomes the byte 5, four blanks and the digit.
std::string Field(const std::string& text, std::size_t capacity) {
  std::string f(capacity + 1, '\0');
  const std::size_t n = std::min(text.size(), capacity);
  f[0] = static_cast<char>(n);
  f.replace(1, n, text.substr(0, n));
  return f;
}

}  // namespace

std::string OldCountFile(const std::vector<OldEntry>& entries) {
  std::string bytes;
  for (const OldEntry& e : entries) {
    // Each field takes its capacity plus one: 13 + 10 + 10 + 6 = 39 bytes.
    bytes += Field(e.name, 12) + Field(e.first, 9) + Field(e.last, 9) + Field(e.count, 5);
  }
  return bytes;
}

void MakeDatabase(const testing_support::TempDir& dir, const std::vector<OldEntry>& entries,
                  const std::string& log) {
  // With no entries an existing FILENBR.DAT stays as it is, so a second call runs the counter on
  // the present database.
  if (!entries.empty()) {
    testing_support::WriteFile(dir.File("FILENBR.DAT"), OldCountFile(entries));
  }
  testing_support::WriteFile(dir.File("TODAY.LOG"), log);
  const auto r = testing_support::RunProcess(testing_support::ProgramPath("korvanex"),
                                             {"TODAY.LOG", "-Q"}, dir.path().string());
  // Ends this function only. Called from SetUp, a failure also keeps the test body from running.
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  ASSERT_TRUE(testing_support::FileExists(dir.File("FILENBR.IDX")));
}

testing_support::ProcessResult RunMeldrake(const testing_support::TempDir& dir,
                                           const std::vector<std::string>& args) {
  return testing_support::RunProcess(testing_support::ProgramPath("meldrake"), args,
                                     dir.path().string());
}

std::string CrLfLines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) {
    s += l + "\r\n";
  }
  return s;
}

std::string ExpectedReport(const std::string& current_date,
                           const std::vector<std::string>& candidates) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // A new heading before candidates 1, 47, 93 and so on. Without candidates the report is empty.
    if (i % 46 == 0) {
      lines.push_back("  File Download Report - " + current_date);
      lines.push_back(" ");
      lines.push_back("  File        Location          Area     ");
      lines.push_back(" ");
    }
    lines.push_back(candidates[i]);
  }
  return CrLfLines(lines);
}

std::string CountLine(int n) {
  std::string number = std::to_string(n);
  // Right-aligned in five columns; a longer number is not cut.
  if (number.size() < 5) {
    number.insert(0, 5 - number.size(), ' ');
  }
  return number + " candidates were found in this log";
}

std::vector<std::string> ScreenLines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A final line without LF still counts, and a closing LF adds no empty line.
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) {
      end = out.size();
    }
    std::string line = out.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace meldrake_test
