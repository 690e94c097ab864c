/*
 * Separates "--" words from the classic arguments and provides the endings such options lead to.
 * SplitLongOptions only cuts words into name and value; whether a name is known is left to the
 * caller, who can refuse it through RefuseLongOption.
 */
#include "common/long_options.h"

#include "platform/program_exit.h"
#include "platform/screen.h"

namespace common {

bool IsLongOption(std::string_view word) {
  // A bare "--" counts too and gives an option with an empty name.
  return word.size() >= 2 && word[0] == '-' && word[1] == '-';
}

SplitWords SplitLongOptions(const std::vector<std::string>& args, std::size_t first) {
  SplitWords split;
  for (std::size_t n = 0; n < args.size(); ++n) {
    const std::string& word = args[n];
    if (n < first || !IsLongOption(word)) {
      split.classic.push_back(word);
      continue;
    }
    LongOption option;
    option.word = word;
    const std::string_view body = std::string_view(word).substr(2);
    const std::size_t equals = body.find('=');
    // Without "=" the position is npos, and substr takes the whole body. "--a=b=c" gives the value
    // "b=c".
    option.name = std::string(body.substr(0, equals));
    if (equals != std::string_view::npos) {
      option.has_value = true;
      option.value = std::string(body.substr(equals + 1));
    }
    split.options.push_back(std::move(option));
  }
  return split;
}

std::optional<int> ReadCountValue(std::string_view value, int max) {
  // Nine digits reach at most 999999999, which fits a 32-bit int, so the sum below cannot
  // overflow. Leading zeros count as digits.
  if (value.empty() || value.size() > 9) {
    return std::nullopt;
  }
  int n = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > max) {
    return std::nullopt;
  }
  return n;
}

void ShowLongOptionRefusal(void (*show_help)(), const std::string& line) {
  show_help();
  platform::WriteErrorLine(line);
}

void RefuseLongOption(void (*show_help)(), const std::string& line) {
  ShowLongOptionRefusal(show_help, line);
  platform::Exit(1);
}

void HelpAndSucceed(void (*show_help)()) {
  show_help();
  platform::Exit(0);
}

void VersionAndSucceed(std::string_view line) {
  platform::WriteLine(line);
  platform::Exit(0);
}

}  // namespace common
