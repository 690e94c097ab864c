// The rules both programs apply to their option words: the lead character,
// a date, and a file name with its folder.
#ifndef COMMON_OPTION_WORDS_H_
#define COMMON_OPTION_WORDS_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "common/count_record.h"

namespace common {

// True when word begins with "-" or "/", the lead characters of an option.
bool HasLeadCharacter(std::string_view word);

// The line shown before the help screen for a word that is not an option.
std::string NotAnOptionLine(std::string_view word);

// A calendar date written mm/dd/yyyy or yyyy-mm-dd (digits only, month 01
// to 12, day 01 to the month's last; 29 February only in leap years) gives
// *date in the form yyyymmdd. False, *date unchanged, for anything else.
bool ReadOptionDate(std::string_view value, STR8* date);

// The line shown before the help screen for a date word that is refused.
std::string BadDateLine(std::string_view word);

// A file name held whole, as a file option gives it; read like the other
// settings through str() and view().
class FileNameSetting {
 public:
  FileNameSetting() = default;
  explicit FileNameSetting(std::string_view name) : name_(name) {}
  FileNameSetting& operator=(std::string_view name) {
    name_ = name;
    return *this;
  }

  std::string str() const { return name_; }
  std::string_view view() const { return name_; }
  std::size_t size() const { return name_.size(); }
  bool empty() const { return name_.empty(); }

 private:
  std::string name_;
};

// The file a file option names: the folder part, up to the last "/", as
// typed; the final name upper-cased and followed by extension ("" for none).
std::string OptionFileName(std::string_view value, std::string_view extension);

// The folder part of name, up to its last "/"; empty when it has none.
std::string FolderOf(std::string_view name);

// Empty when the folder that name lies in is there. Otherwise the line that
// names the folder and why it cannot be used, "what" naming the file's role
// ("the count database"). Looks through the platform seam, changes nothing.
std::string FolderProblem(const std::string& name, std::string_view what);

// The line that refuses a run's database and report names before anything
// is opened: a database name longer than the engine holds, or a folder that
// is not there. Empty when both will do.
std::string FileNamesProblem(const std::string& database, const std::string& report);

}  // namespace common

#endif  // COMMON_OPTION_WORDS_H_
