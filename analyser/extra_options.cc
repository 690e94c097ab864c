#include "analyser/extra_options.h"

#include "analyser/params.h"
#include "common/long_options.h"
#include "platform/screen.h"

namespace meldrake {

namespace {

// More than any database holds, so --top=N with a larger N lists them all.
constexpr int kMostTop = 99999;

Stop Refuse(const std::string& line) {
  common::ShowLongOptionRefusal(ShowHelp, line);
  return Stop{1};
}

// The line refusing o when it carries a value it must not, or lacks one it
// needs; empty when it is as it should be.
std::string ValueProblem(const common::LongOption& o, bool takes_value) {
  if (!takes_value && o.has_value) {
    return "The option --" + o.name + " takes no value: " + o.word;
  }
  if (takes_value && (!o.has_value || o.value.empty())) {
    return "The option --" + o.name + " needs a value: " + o.word;
  }
  return {};
}

// Takes o, a word other than --help and --version, into *extra; returns the
// line refusing it, or empty.
std::string TakeOption(const common::LongOption& o, ExtraOptions* extra) {
  const bool takes_value = o.name == "top" || o.name == "bulletin";
  const bool known =
      takes_value || o.name == "list" || o.name == "csv" || o.name == "json" || o.name == "ansi";
  if (!known) {
    return "Unknown option: " + o.word;
  }
  if (std::string problem = ValueProblem(o, takes_value); !problem.empty()) {
    return problem;
  }
  if (o.name == "list") {
    extra->list = true;
  } else if (o.name == "top") {
    extra->top = common::ReadCountValue(o.value, kMostTop);
    if (!extra->top) {
      return "The option --top needs a whole number of at least 1: " + o.word;
    }
  } else if (o.name == "csv" || o.name == "json") {
    const common::ListingForm form =
        o.name == "csv" ? common::ListingForm::kCsv : common::ListingForm::kJson;
    if (extra->form_given && extra->form != form) {
      return "The options --csv and --json cannot be given together: " + o.word;
    }
    extra->form_given = true;
    extra->form = form;
  } else if (o.name == "bulletin") {
    extra->bulletin = o.value;
  } else {
    extra->ansi = true;
  }
  return {};
}

// The line refusing options that do not go together, or empty.
std::string CombinationProblem(const ExtraOptions& extra) {
  if (extra.list && extra.top && extra.bulletin.empty()) {
    return "The options --list and --top cannot be given together";
  }
  if (extra.ansi && extra.bulletin.empty()) {
    return "The option --ansi needs --bulletin=FILE";
  }
  if (!extra.bulletin.empty() && extra.top && *extra.top > kBulletinMostTop) {
    return "A bulletin holds at most " + std::to_string(kBulletinMostTop) +
           " files: --top=" + std::to_string(*extra.top);
  }
  if (!extra.bulletin.empty() && extra.form_given && !extra.list) {
    return "The options --csv and --json apply to --list, --top or the report, not to a "
           "bulletin";
  }
  return {};
}

}  // namespace

std::variant<ExtraOptions, Stop> TakeExtraOptions(std::vector<std::string>* args) {
  common::SplitWords split = common::SplitLongOptions(*args, 0);
  ExtraOptions extra;
  for (const common::LongOption& o : split.options) {
    if (o.name == "help" || o.name == "version") {
      if (const std::string problem = ValueProblem(o, false); !problem.empty()) {
        return Refuse(problem);
      }
      if (o.name == "help") {
        ShowHelp();
      } else {
        platform::WriteLine("MELDRAKE 1.0");
      }
      return Stop{0};
    }
    if (const std::string problem = TakeOption(o, &extra); !problem.empty()) {
      return Refuse(problem);
    }
  }
  if (const std::string problem = CombinationProblem(extra); !problem.empty()) {
    return Refuse(problem);
  }
  *args = std::move(split.classic);
  return extra;
}

}  // namespace meldrake
