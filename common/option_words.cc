/*
 * Checks and builds the words given to options: it recognises an option's lead character, turns a
 * typed date into yyyymmdd, builds file names and explains why a folder can't be used. Problems
 * come back as text, and an empty string means there is nothing to report. FileNamesProblem joins
 * the checks for a run, taking the database before the report and stopping at the first problem.
 */
#include "common/option_words.h"

#include <memory>

#include "keyfile/dataset.h"
#include "platform/env.h"
#include "platform/error_codes.h"
#include "platform/strkit.h"

namespace common {

namespace {

// Empty text passes, so a caller has to settle the length first.
bool AllDigits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

// Expects digits only and does not guard against overflow; the longest text passed here is a
// four-digit year.
int Number(std::string_view digits) {
  int n = 0;
  for (const char c : digits) {
    n = n * 10 + (c - '0');
  }
  return n;
}

// The month indexes the table unchecked, so it must already be 1 to 12. For 1900, a multiple of
// 100 but not of 400, February gets 28 days; for 2000 it gets 29.
int DaysInMonth(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

bool HasLeadCharacter(std::string_view word) {
  return !word.empty() && (word[0] == '-' || word[0] == '/');
}

std::string NotAnOptionLine(std::string_view word) {
  return "Not an option: \"" + std::string(word) + "\" (an option begins with - or /)";
}

bool ReadOptionDate(std::string_view value, STR8* date) {
  // The fixed length makes the indexing and the substr calls below stay in bounds.
  if (value.size() != 10) {
    return false;
  }
  std::string_view year;
  std::string_view month;
  std::string_view day;
  if (value[2] == '/' && value[5] == '/') {
    month = value.substr(0, 2);
    day = value.substr(3, 2);
    year = value.substr(6, 4);
  } else if (value[4] == '-' && value[7] == '-') {
    year = value.substr(0, 4);
    month = value.substr(5, 2);
    day = value.substr(8, 2);
  } else {
    return false;
  }
  if (!AllDigits(year) || !AllDigits(month) || !AllDigits(day)) {
    return false;
  }
  const int m = Number(month);
  const int d = Number(day);
  // The month is tested before DaysInMonth runs, because the short circuit keeps 00 or 13 from
  // reaching its table.
  if (m < 1 || m > 12 || d < 1 || d > DaysInMonth(m, Number(year))) {
    return false;
  }
  *date = std::string(year) + std::string(month) + std::string(day);
  return true;
}

std::string BadDateLine(std::string_view word) {
  return "Not a date: \"" + std::string(word) + "\" (write it mm/dd/yyyy or yyyy-mm-dd)";
}

std::string FolderOf(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) {
    return {};
  }
  // The root keeps its "/"; any other folder is named without the last one.
  return std::string(name.substr(0, slash == 0 ? 1 : slash));
}

std::string OptionFileName(std::string_view value, std::string_view extension) {
  const std::size_t slash = value.rfind('/');
  // Without a slash the whole value is the final name; "Data/Counts" splits after index 4 into
  // "Data/" and "Counts".
  const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  return std::string(value.substr(0, start)) + platform::UPPER(value.substr(start)) +
         std::string(extension);
}

std::string FolderProblem(const std::string& name, std::string_view what) {
  const std::string folder = FolderOf(name);
  // A bare name, or an empty one, has no folder to look for.
  if (folder.empty()) {
    return {};
  }
  platform::Env* env = platform::GetEnv();
  std::unique_ptr<platform::File> file;
  // Only "path not found" speaks of the folder; any other outcome is the
  // file's own and is met where the file is used.
  if (env->Open(name, platform::OpenMode::kRead, &file) != platform::kPathNotFound) {
    if (file) {
      file->Close();
    }
    return {};
  }
  const char* why = "does not exist";
  // The open has already failed on the path, so something that exists under the folder's name must
  // be other than a folder.
  if (env->Exists(folder)) {
    why = "is a file, not a folder";
  }
  return "The folder " + folder + " for " + std::string(what) + " " + why;
}

std::string FileNamesProblem(const std::string& database, const std::string& report) {
  // The length is tested before the folder, so an overlong name is refused without touching the
  // disk.
  if (database.size() > keyfile::FILENAME::kCapacity) {
    return "The count database's name is longer than " +
           std::to_string(keyfile::FILENAME::kCapacity) + " characters: " + database;
  }
  if (std::string problem = FolderProblem(database, "the count database"); !problem.empty()) {
    return problem;
  }
  return FolderProblem(report, "the report");
}

}  // namespace common
