/*
 * Writes the candidate report as listing rows, built from what the last lookup left in run.
 */
#include "analyser/candidate_rows.h"

#include "platform/strkit.h"

namespace meldrake {

void WriteCandidateHeader(platform::TextWriter& report, common::ListingForm form) {
  if (const auto header = common::ListingHeader(form, true)) {
    report.WriteLine(*header);
  }
}

void WriteCandidateRow(platform::TextWriter& report, common::ListingForm form, const RunData& run,
                       std::string_view line) {
  common::ListingRow row;
  // Without a found entry, STATS may still hold an earlier candidate's record, so only the name is
  // filled in.
  if (run.found_key.empty()) {
    row.name = platform::UPPER(platform::FIRST(12, line));
  } else {
    row = common::RowOf(run.STATS);
  }
  row.line = std::string(line);
  report.WriteLine(common::ListingLine(form, row));
}

}  // namespace meldrake
