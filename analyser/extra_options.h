// The analyser's "--" options: read-only listings of the count database for
// other tools, a top-downloads bulletin for callers, and the candidate list
// as CSV or JSON.
#ifndef ANALYSER_EXTRA_OPTIONS_H_
#define ANALYSER_EXTRA_OPTIONS_H_

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "analyser/stop.h"
#include "common/listing_format.h"

namespace meldrake {

// Entries a bulletin lists when --top does not say, and at most: a board's
// screen of 24 lines holds the heading and this many.
inline constexpr int kBulletinDefaultTop = 10;
inline constexpr int kBulletinMostTop = 20;

struct ExtraOptions {
  bool list = false;        // --list
  std::optional<int> top;   // --top=N
  bool form_given = false;  // --csv or --json
  common::ListingForm form = common::ListingForm::kText;
  std::string bulletin;  // --bulletin=FILE
  bool ansi = false;     // --ansi

  // A run that only reads the database: no banner, no scan list, no report.
  bool ReadOnlyRun() const { return list || top || !bulletin.empty(); }
};

// Takes the "--" words out of *args and returns what they ask for. --help
// and --version show what they ask for and stop the run with code 0; an
// unknown or malformed one shows the help screen and a line naming it, and
// stops the run with code 1.
std::variant<ExtraOptions, Stop> TakeExtraOptions(std::vector<std::string>* args);

}  // namespace meldrake

#endif  // ANALYSER_EXTRA_OPTIONS_H_
