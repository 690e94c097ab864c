// The candidate report as CSV or JSON lines: each candidate's name, its
// entry's count and dates (empty when it has none) and its scan-list line.
#ifndef ANALYSER_CANDIDATE_ROWS_H_
#define ANALYSER_CANDIDATE_ROWS_H_

#include <string_view>

#include "analyser/run_data.h"
#include "common/listing_format.h"
#include "platform/text_writer.h"

namespace meldrake {

// The form's header row, if it has one.
void WriteCandidateHeader(platform::TextWriter& report, common::ListingForm form);

// The row of the candidate CHECKDOWNLOADS has just judged in run, from its
// line: named by the key its entry was found under, or by the looked-up name.
void WriteCandidateRow(platform::TextWriter& report, common::ListingForm form, const RunData& run,
                       std::string_view line);

}  // namespace meldrake

#endif  // ANALYSER_CANDIDATE_ROWS_H_
