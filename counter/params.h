// The counter's run settings from the command line, and its help screen.
#ifndef COUNTER_PARAMS_H_
#define COUNTER_PARAMS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "counter/run_state.h"

namespace korvanex {

// Clears the screen, shows why (a line saying what was wrong) when given,
// then the help text, and ends the program with code 1.
[[noreturn]] void INSTRUCTIONS(std::string_view why = {});
// The help text of INSTRUCTIONS with the "--" options after the classic
// ones, without ending the program.
void ShowHelp();

// What READPARAMS makes of the option words.
struct ParamsOutcome {
  enum Kind {
    kRead,     // settings holds them
    kHelp,     // the run ends on the help screen, why (when given) above it
    kRefused,  // the run ends on the one line why
  };
  Kind kind = kRead;
  Settings settings;
  std::string why;
};

// Reads the option words (args[1] onward; args[0] is the log file) over the
// default settings and echoes them unless quiet. A word without a lead
// character, an unknown letter, a word too short to hold a letter or a
// value of -L that is not a date asks for the help screen; later words are
// not read. A database or report in a folder that is not there refuses the
// run with one line saying so.
ParamsOutcome READPARAMS(const std::vector<std::string>& args);

// A whole number written as the -D option takes it: leading blanks, an
// optional sign, decimal digits or "$" and hexadecimal digits, and nothing
// else. Anything else, or a value outside the signed 16-bit range, gives 0.
std::int16_t ReadWholeNumber(std::string_view text);

}  // namespace korvanex

#endif  // COUNTER_PARAMS_H_
