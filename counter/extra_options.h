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

  // What the words ask for in place of a run.
  enum Instead {
    kRun,
    kHelp,     // --help
    kVersion,  // --version
    kRefused,  // an unknown or malformed option, named by refusal
  };
  Instead instead = kRun;
  std::string refusal;
  // The words hold --silent: a refusal goes to standard error alone, as the
  // run's other failures do.
  bool refuse_silently = false;
};

// Takes the "--" words after the log file out of *args and returns what
// they ask for; --help and --version also as the first word. The first of
// them that asks for something in place of a run decides; later words are
// not read.
ExtraOptions TakeExtraOptions(std::vector<std::string>* args);

// Ends the program as extra.instead (not kRun) asks: the help screen or the
// version line with code 0, or the help screen and the refusal line with
// code 1.
[[noreturn]] void EndInstead(const ExtraOptions& extra);

// What a silent run writes on standard error when it ends on the help
// screen with nothing else to say.
inline constexpr char kSilentHelpNote[] =
    "The command line was not understood; korvanex --help lists the options";

}  // namespace korvanex

#endif  // COUNTER_EXTRA_OPTIONS_H_
