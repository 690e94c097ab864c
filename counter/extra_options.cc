/*
 * Sorts the "--" words from the classic ones and turns them into settings or into one reason not
 * to run. The caller must test instead before it uses the arguments, and hand anything but kRun to
 * EndInstead, which does not return.
 */
#include "counter/extra_options.h"

#include <algorithm>

#include "common/long_options.h"
#include "counter/params.h"
#include "platform/screen.h"

namespace korvanex {

ExtraOptions TakeExtraOptions(std::vector<std::string>* args) {
  // The first word is the log file, unless it asks for the help or version.
  const bool first_asks = !args->empty() && ((*args)[0] == "--help" || (*args)[0] == "--version");
  common::SplitWords split = common::SplitLongOptions(*args, first_asks ? 0 : 1);
  ExtraOptions extra;
  // Looked up over all the words beforehand, because the loop stops at the first refusal: in
  // "--bogus --silent" it would never reach the second word.
  extra.refuse_silently =
      std::any_of(split.options.begin(), split.options.end(),
                  [](const common::LongOption& o) { return o.word == "--silent"; });
  auto instead = [&extra](ExtraOptions::Instead what, std::string refusal = {}) {
    extra.instead = what;
    extra.refusal = std::move(refusal);
    return extra;
  };
  for (const common::LongOption& o : split.options) {
    const bool flag = o.name == "help" || o.name == "version" || o.name == "silent" ||
                      o.name == "dry-run" || o.name == "recount";
    // "--dry-run=yes" is refused here rather than taken as "--dry-run".
    if (flag && o.has_value) {
      return instead(ExtraOptions::kRefused,
                     "The option --" + o.name + " takes no value: " + o.word);
    }
    if (o.name == "help") {
      return instead(ExtraOptions::kHelp);
    } else if (o.name == "version") {
      return instead(ExtraOptions::kVersion);
    } else if (o.name == "silent") {
      extra.silent = true;
    } else if (o.name == "dry-run") {
      extra.dry_run = true;
    } else if (o.name == "recount") {
      extra.recount = true;
    } else if (o.name == "pruned") {
      // Both "--pruned" and "--pruned=" are refused; when the option is repeated, the last name
      // holds.
      if (!o.has_value || o.value.empty()) {
        return instead(ExtraOptions::kRefused, "The option --pruned needs a file name: " + o.word);
      }
      extra.pruned_file = o.value;
    } else {
      return instead(ExtraOptions::kRefused, "Unknown option: " + o.word);
    }
  }
  *args = std::move(split.classic);
  // Reached only when a run is to follow; an early return leaves *args as it was.
  return extra;
}

void EndInstead(const ExtraOptions& extra) {
  // The first two cases need no break, as their calls end the program.
  switch (extra.instead) {
    case ExtraOptions::kHelp:
      common::HelpAndSucceed(ShowHelp);
    case ExtraOptions::kVersion:
      common::VersionAndSucceed("KORVANEX 3.12");
    case ExtraOptions::kRefused:
    case ExtraOptions::kRun:
      break;
  }
  // Must come before the help screen is shown; the caller sets its own silence only after this
  // point.
  if (extra.refuse_silently) {
    platform::SetSilence(platform::Silence::kHold, kSilentHelpNote);
  }
  common::RefuseLongOption(ShowHelp, extra.refusal);
}

}  // namespace korvanex
