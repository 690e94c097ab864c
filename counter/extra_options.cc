#include "counter/extra_options.h"

#include <algorithm>

#include "common/long_options.h"
#include "counter/params.h"
#include "platform/screen.h"

namespace korvanex {

namespace {

// Set when the words ask for a silent run: its refusals then go to
// standard error alone, as its other failures do.
bool refuse_silently = false;

[[noreturn]] void Refuse(const std::string& line) {
  if (refuse_silently) {
    platform::SetSilence(platform::Silence::kHold, kSilentHelpNote);
  }
  common::RefuseLongOption(ShowHelp, line);
}

void NoValue(const common::LongOption& o) {
  if (o.has_value) {
    Refuse("The option --" + o.name + " takes no value: " + o.word);
  }
}

}  // namespace

ExtraOptions TakeExtraOptions(std::vector<std::string>* args) {
  // The first word is the log file, unless it asks for the help or version.
  const bool first_asks = !args->empty() && ((*args)[0] == "--help" || (*args)[0] == "--version");
  common::SplitWords split = common::SplitLongOptions(*args, first_asks ? 0 : 1);
  ExtraOptions extra;
  refuse_silently = std::any_of(split.options.begin(), split.options.end(),
                                [](const common::LongOption& o) { return o.word == "--silent"; });
  for (const common::LongOption& o : split.options) {
    if (o.name == "help") {
      NoValue(o);
      common::HelpAndSucceed(ShowHelp);
    } else if (o.name == "version") {
      NoValue(o);
      common::VersionAndSucceed("KORVANEX 3.12");
    } else if (o.name == "silent") {
      NoValue(o);
      extra.silent = true;
    } else if (o.name == "dry-run") {
      NoValue(o);
      extra.dry_run = true;
    } else if (o.name == "recount") {
      NoValue(o);
      extra.recount = true;
    } else if (o.name == "pruned") {
      if (!o.has_value || o.value.empty()) {
        Refuse("The option --pruned needs a file name: " + o.word);
      }
      extra.pruned_file = o.value;
    } else {
      Refuse("Unknown option: " + o.word);
    }
  }
  *args = std::move(split.classic);
  return extra;
}

}  // namespace korvanex
