#include "analyser/extra_options.h"

#include "analyser/params.h"
#include "common/long_options.h"

namespace meldrake {

namespace {

// More than any database holds, so --top=N with a larger N lists them all.
constexpr int kMostTop = 99999;

[[noreturn]] void Refuse(const std::string& line) {
  common::RefuseLongOption(ShowHelp, line);
}

void NoValue(const common::LongOption& o) {
  if (o.has_value) {
    Refuse("The option --" + o.name + " takes no value: " + o.word);
  }
}

std::string NeedValue(const common::LongOption& o) {
  if (!o.has_value || o.value.empty()) {
    Refuse("The option --" + o.name + " needs a value: " + o.word);
  }
  return o.value;
}

}  // namespace

ExtraOptions TakeExtraOptions(std::vector<std::string>* args) {
  common::SplitWords split = common::SplitLongOptions(*args, 0);
  ExtraOptions extra;
  for (const common::LongOption& o : split.options) {
    if (o.name == "help") {
      NoValue(o);
      common::HelpAndSucceed(ShowHelp);
    } else if (o.name == "version") {
      NoValue(o);
      common::VersionAndSucceed("MELDRAKE 1.0");
    } else if (o.name == "list") {
      NoValue(o);
      extra.list = true;
    } else if (o.name == "top") {
      extra.top = common::ReadCountValue(NeedValue(o), kMostTop);
      if (!extra.top) {
        Refuse("The option --top needs a whole number of at least 1: " + o.word);
      }
    } else if (o.name == "csv" || o.name == "json") {
      NoValue(o);
      const common::ListingForm form =
          o.name == "csv" ? common::ListingForm::kCsv : common::ListingForm::kJson;
      if (extra.form_given && extra.form != form) {
        Refuse("The options --csv and --json cannot be given together: " + o.word);
      }
      extra.form_given = true;
      extra.form = form;
    } else if (o.name == "bulletin") {
      extra.bulletin = NeedValue(o);
    } else if (o.name == "ansi") {
      NoValue(o);
      extra.ansi = true;
    } else {
      Refuse("Unknown option: " + o.word);
    }
  }
  if (extra.list && extra.top && extra.bulletin.empty()) {
    Refuse("The options --list and --top cannot be given together");
  }
  if (extra.ansi && extra.bulletin.empty()) {
    Refuse("The option --ansi needs --bulletin=FILE");
  }
  if (!extra.bulletin.empty() && extra.top && *extra.top > kBulletinMostTop) {
    Refuse("A bulletin holds at most " + std::to_string(kBulletinMostTop) +
           " files: --top=" + std::to_string(*extra.top));
  }
  if (!extra.bulletin.empty() && extra.form_given && !extra.list) {
    Refuse(
        "The options --csv and --json apply to --list, --top or the report, not to a "
        "bulletin");
  }
  *args = std::move(split.classic);
  return extra;
}

}  // namespace meldrake
