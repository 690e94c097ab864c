// The counter's run settings from the command line, and its help screen.
#ifndef COUNTER_PARAMS_H_
#define COUNTER_PARAMS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/count_record.h"

namespace korvanex {

// Clears the screen, shows the help text and ends the program with code 1.
[[noreturn]] void INSTRUCTIONS();
// The help text of INSTRUCTIONS with the "--" options after the classic
// ones, without ending the program.
void ShowHelp();

// Sets the defaults, reads the option words (args[1] onward; args[0] is the
// log file) into the run settings and echoes them unless quiet. An unknown
// letter, a word too short to hold a letter or a malformed -L value ends the
// program through INSTRUCTIONS.
void READPARAMS(const std::vector<std::string>& args);

// A whole number written as the -D option takes it: leading blanks, an
// optional sign, decimal digits or "$" and hexadecimal digits, and nothing
// else. Anything else, or a value outside the signed 16-bit range, gives 0.
std::int16_t ReadWholeNumber(std::string_view text);

// The -L rule: a value of exactly 10 characters holding two "/", as
// mm/dd/yyyy, gives yyyymmdd in *date (the parts are not checked for
// digits). False for any other shape.
bool ReadDeleteDate(std::string_view value, common::STR8* date);

}  // namespace korvanex

#endif  // COUNTER_PARAMS_H_
