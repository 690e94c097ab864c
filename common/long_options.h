// The "--" words of a command line: a namespace of options of their own,
// taken out of the word list before the classic parser sees it.
#ifndef COMMON_LONG_OPTIONS_H_
#define COMMON_LONG_OPTIONS_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

struct LongOption {
  std::string word;   // as typed, for messages
  std::string name;   // without the "--" and the value
  std::string value;  // the text after the first "="
  bool has_value = false;
};

struct SplitWords {
  std::vector<std::string> classic;  // every other word, in order
  std::vector<LongOption> options;   // in order
};

// A word that begins with "--".
bool IsLongOption(std::string_view word);

// Takes out the long options among args[first] onward; the words before
// first stay classic whatever they look like.
SplitWords SplitLongOptions(const std::vector<std::string>& args, std::size_t first);

// A whole number of decimal digits only, from 1 to max; nothing otherwise.
std::optional<int> ReadCountValue(std::string_view value, int max);

// Shows the help screen through show_help, then the one line naming what
// was wrong on standard error (below the screen, which the help clears).
// The run is then to end with code 1.
void ShowLongOptionRefusal(void (*show_help)(), const std::string& line);

// ShowLongOptionRefusal, then the end of the program with code 1.
[[noreturn]] void RefuseLongOption(void (*show_help)(), const std::string& line);

// Shows the help screen through show_help and ends the program with code 0.
[[noreturn]] void HelpAndSucceed(void (*show_help)());

// Writes line alone on standard output and ends the program with code 0.
[[noreturn]] void VersionAndSucceed(std::string_view line);

}  // namespace common

#endif  // COMMON_LONG_OPTIONS_H_
