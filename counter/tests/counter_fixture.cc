/*
 * Builds log text, runs the counter on it and moves count entries into and out of the database, so
 * a test can compare the state before and after a run. LogLine and its wrappers make single lines
 * that Log joins into a file's contents. RunCounter calls the program's main in this process with
 * a set date, while RunBinary starts the built program. WriteCounts and ReadCounts must agree on
 * file names, the 46-byte record and the 12-character key, or entries written by one would not
 * read back in the other.
 */
#include "counter/tests/counter_fixture.h"

#include <gtest/gtest.h>

#include "counter/korvanex.h"
#include "keyfile/dataset.h"
#include "keyfile/index_file.h"
#include "platform/strkit.h"

namespace counter_test {

std::string LogLine(char status, std::string_view date, std::string_view tag,
                    std::string_view text) {
  std::string line(1, status);
  line += ' ';
  line += date;
  line += " 07:13:52 ";
  // The blanks go after the tag, so MAX takes four columns like OPUS. With a six-character date, 2
  // + 6 + 1 + 8 + 1 + 4 + 1 = 23 columns come before the text.
  line += platform::PADLEFT(tag, 4, ' ');
  line += ' ';
  line += text;
  return line;
}

std::string OpusDl(std::string_view path, std::string_view date) {
  return LogLine('+', date, "OPUS", "DL-Z " + std::string(path));
}
std::string MaxDl(std::string_view path, std::string_view date) {
  return LogLine('=', date, "MAX", "DL-Z " + std::string(path));
}
std::string BinkSent(std::string_view path, std::string_view date) {
  return LogLine('+', date, "BINK", "Sent-Z/32 " + std::string(path));
}
std::string OpusDisplay(std::string_view path, std::string_view date) {
  return LogLine('+', date, "OPUS", "Display " + std::string(path));
}
std::string Calling(std::string_view name, std::string_view date) {
  return LogLine('+', date, "MAX", std::string(name) + " calling");
}
std::string OffLine(std::string_view name, std::string_view date) {
  return LogLine('+', date, "MAX", std::string(name) + " off-line. Calls=3, Len=12, Today=12");
}

std::string Log(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) {
    s += l + "\r\n";
  }
  return s;
}

std::string Key(std::string_view name) {
  return platform::PADLEFT(name, 12, ' ');
}

Counts ReadCounts(const std::string& dir, const std::string& base) {
  keyfile::INITKEYFILE();
  keyfile::DATASET ds;
  keyfile::KFOpen(ds, keyfile::FILENAME(dir + "/" + base + ".DAT"), 46,
                  keyfile::FILENAME(dir + "/" + base + ".IDX"), 12);
  // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
  // and the check below returns an empty map.
  EXPECT_TRUE(ds.engine->OK) << "cannot open the database in " << dir;
  Counts counts;
  if (!ds.engine->OK) {
    return counts;
  }
  common::FileDbRecBytes bytes{};
  keyfile::AnyKey key;
  keyfile::KFRESET(ds);
  // KFNext clears OK when it has no further record to give, which ends the scan; KFRESET must come
  // first to start it before the first key.
  for (keyfile::KFNext(ds, bytes.data(), key); ds.engine->OK;
       keyfile::KFNext(ds, bytes.data(), key)) {
    const common::FILEDBREC rec = common::DecodeFileDbRec(bytes.data());
    EXPECT_EQ(rec.FILENAME.str(), key.str());
    EXPECT_EQ(rec.RECSTATUS, 0);
    EXPECT_EQ(rec.DATEUPDATE.size(), 0u);
    counts[key.str()] = Entry{rec.FIRSTDOWNLOAD.str(), rec.LASTDOWNLOAD.str(), rec.DLCOUNT};
  }
  keyfile::KFClose(ds);
  return counts;
}

void WriteCounts(const std::string& dir, const Counts& counts, const std::string& base) {
  keyfile::INITKEYFILE();
  keyfile::DATASET ds;
  keyfile::KFCreate(ds, keyfile::FILENAME(dir + "/" + base + ".DAT"), 46,
                    keyfile::FILENAME(dir + "/" + base + ".IDX"), 12);
  // A failed ASSERT leaves only this function; the calling test goes on unless it checks for the
  // failure itself.
  ASSERT_TRUE(ds.engine->OK);
  for (const auto& [name, e] : counts) {
    common::FILEDBREC rec;
    rec.FILENAME = name;
    rec.FIRSTDOWNLOAD = e.first;
    rec.LASTDOWNLOAD = e.last;
    // The record holds the count in 16 bits, so an entry's count must not exceed 32767.
    rec.DLCOUNT = static_cast<std::int16_t>(e.count);
    const common::FileDbRecBytes bytes = common::EncodeFileDbRec(rec);
    keyfile::AnyKey key(name);
    keyfile::KFInsert(ds, bytes.data(), key);
    ASSERT_TRUE(ds.engine->OK) << name;
  }
  keyfile::KFClose(ds);
}

platform::DateTime Today(int year, int month, int day) {
  return testing_support::MakeDateTime(year, month, day);
}

testing_support::InProcessResult RunCounter(const std::string& dir,
                                            const std::vector<std::string>& args,
                                            platform::DateTime today) {
  return testing_support::RunInProcess(korvanex::Main, args, dir, today);
}

testing_support::ProgramBody CounterWith(korvanex::RunOptions options) {
  // The options are captured by value because the returned body runs after this call has ended.
  return [options](const std::vector<std::string>& args) { korvanex::MainWith(options, args); };
}

testing_support::ProgramBody CounterCutting(korvanex::LogScanShape shape) {
  korvanex::RunOptions options;
  options.scan_shape = shape;
  return CounterWith(options);
}

testing_support::ProcessResult RunBinary(const std::string& dir,
                                         const std::vector<std::string>& args) {
  return testing_support::RunProcess(testing_support::ProgramPath("korvanex"), args, dir);
}

std::vector<std::string> Lines(const std::string& text, std::string_view end) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Text that ends with the line end gives no extra empty line, and empty text gives no lines. The
  // end string must not be empty, or start would never advance.
  while (start < text.size()) {
    const std::size_t at = text.find(end, start);
    if (at == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, at - start));
    start = at + end.size();
  }
  return lines;
}

}  // namespace counter_test
