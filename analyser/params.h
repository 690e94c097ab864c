// The analyser's start-up lines, its run settings from the command line and
// its help screen.
#ifndef ANALYSER_PARAMS_H_
#define ANALYSER_PARAMS_H_

#include <string>
#include <string_view>
#include <vector>

#include "common/count_record.h"
#include "platform/pstring.h"

namespace meldrake {

using NAME50 = platform::PString<50>;

// One run's settings; READPARAMS fills them, nothing changes them later.
struct RunSettings {
  NAME50 DATASETNAME;
  NAME50 INDEXFILENAME;
  NAME50 REPORTFILENAME;
  NAME50 SCANLISTNAME;
  common::STR8 DELETEDATE;
  bool QUIET = false;
  bool TESTMODE = false;
};

// The defaults: FILENBR.DAT/.IDX/.RPT, OKDATA.DAT, report date 19800101.
RunSettings DefaultSettings();

// Writes the lines every run starts with (the 1980 warning when the clock
// says so, today's date, the banner, the contact line) and returns today's
// date as text, for the report heading. Shown in quiet mode too.
std::string ShowBanner();

// Clears the screen, shows the help text and ends the program with code 1.
[[noreturn]] void INSTRUCTIONS();
// The help text of INSTRUCTIONS with the "--" options after the classic
// ones, without ending the program.
void ShowHelp();

// Reads the option words into the settings and echoes them unless quiet.
// An unknown letter, a word without a letter or a malformed -D value ends
// the program through INSTRUCTIONS; later words are not read.
RunSettings READPARAMS(const std::vector<std::string>& args);

// The -D rule: value (the word without its first two characters) of exactly
// 10 characters holding two "/", as mm/dd/yyyy, gives yyyymmdd in *date.
// The parts are not checked for digits. False for any other shape.
bool ReadDeleteDate(std::string_view value, common::STR8* date);

}  // namespace meldrake

#endif  // ANALYSER_PARAMS_H_
