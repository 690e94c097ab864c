#include "counter/extra_options.h"

#include <algorithm>

#include "common/long_options.h"
#include "counter/params.h"
#include "platform/screen.h"

namespace korvanex {

namespace {

// With silently (the words ask for a silent run) the refusal goes to
// standard error alone, as the run's other failures do.
[[noreturn]] void Refuse(bool silently, const std::string& line) {
  if (silently) {
    platform::SetSilence(platform::Silence::kHold, kSilentHelpNote);
  }
  common::RefuseLongOption(ShowHelp, line);
}

void NoValue(bool silently, const common::LongOption& o) {
  if (o.has_value) {
    Refuse(silently, "The option --" + o.name + " takes no value: " + o.word);
  }
}

}  // namespace

ExtraOptions TakeExtraOptions(std::vector<std::string>* args) {
  // The first word is the log file, unless it asks for the help or version.
  const bool first_asks = !args->empty() && ((*args)[0] == "--help" || (*args)[0] == "--version");
  common::SplitWords split = common::SplitLongOptions(*args, first_asks ? 0 : 1);
  ExtraOptions extra;
  const bool silently =
      std::any_of(split.options.begin(), split.options.end(),
                  [](const common::LongOption& o) { return o.word == "--silent"; });
  for (const common::LongOption& o : split.options) {
    if (o.name == "help") {
      NoValue(silently, o);
      common::HelpAndSucceed(ShowHelp);
    } else if (o.name == "version") {
      NoValue(silently, o);
      common::VersionAndSucceed("KORVANEX 3.12");
    } else if (o.name == "silent") {
      NoValue(silently, o);
      extra.silent = true;
    } else if (o.name == "dry-run") {
      NoValue(silently, o);
      extra.dry_run = true;
    } else if (o.name == "recount") {
      NoValue(silently, o);
      extra.recount = true;
    } else if (o.name == "pruned") {
      if (!o.has_value || o.value.empty()) {
        Refuse(silently, "The option --pruned needs a file name: " + o.word);
      }
      extra.pruned_file = o.value;
    } else {
      Refuse(silently, "Unknown option: " + o.word);
    }
  }
  *args = std::move(split.classic);
  return extra;
}

}  // namespace korvanex
