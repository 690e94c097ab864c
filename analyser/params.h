// The analyser's start-up lines, its run settings from the command line and
// its help screen.
#ifndef ANALYSER_PARAMS_H_
#define ANALYSER_PARAMS_H_

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analyser/stop.h"
#include "common/count_record.h"
#include "common/option_words.h"

namespace meldrake {

// One run's settings; READPARAMS fills them, nothing changes them later.
// File names are held whole, folder and all.
struct RunSettings {
  common::FileNameSetting DATASETNAME;
  common::FileNameSetting INDEXFILENAME;
  common::FileNameSetting REPORTFILENAME;
  common::FileNameSetting SCANLISTNAME;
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

// Clears the screen, shows why (a line saying what was wrong) when given,
// then the help text; the run then ends with the code 1 returned.
[[nodiscard]] Stop INSTRUCTIONS(std::string_view why = {});
// The help text of INSTRUCTIONS with the "--" options after the classic
// ones, without ending the program.
void ShowHelp();

// Reads the option words into the settings and echoes them unless quiet.
// A word without a lead character, an unknown letter, a word without a
// letter or a -D value that is not a date stops the run through
// INSTRUCTIONS; later words are not read. A database or report in a folder
// that is not there stops it with one line saying so, exit code 1. The scan
// list is the -S name with its final part upper-cased, or the name as typed
// when only that one exists.
std::variant<RunSettings, Stop> READPARAMS(const std::vector<std::string>& args);

}  // namespace meldrake

#endif  // ANALYSER_PARAMS_H_
