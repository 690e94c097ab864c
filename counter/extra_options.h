// The counter's "--" options: a silent run for cron, a dry run that leaves
// the database as it was, and a list of what pruning deleted.
#ifndef COUNTER_EXTRA_OPTIONS_H_
#define COUNTER_EXTRA_OPTIONS_H_

#include <string>
#include <vector>

namespace korvanex {

struct ExtraOptions {
  bool silent = false;      // --silent
  bool dry_run = false;     // --dry-run
  std::string pruned_file;  // --pruned=FILE
  bool recount = false;     // --recount: the whole log, whatever was counted of it before
};

// Takes the "--" words after the log file out of *args and returns what
// they ask for. --help and --version end the program with code 0, also as
// the first word; an unknown or malformed one shows the help screen, a line
// naming it, and ends with code 1.
ExtraOptions TakeExtraOptions(std::vector<std::string>* args);

// What a silent run writes on standard error when it ends on the help
// screen with nothing else to say.
inline constexpr char kSilentHelpNote[] =
    "The command line was not understood; korvanex --help lists the options";

}  // namespace korvanex

#endif  // COUNTER_EXTRA_OPTIONS_H_
