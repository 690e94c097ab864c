// Read-only looks at the count database: every entry in name order, or the
// most downloaded ones, on standard output without a banner.
#ifndef ANALYSER_LISTING_H_
#define ANALYSER_LISTING_H_

#include <optional>
#include <string>
#include <vector>

#include "analyser/extra_options.h"
#include "analyser/run_data.h"
#include "analyser/stop.h"
#include "common/count_record.h"
#include "common/listing_format.h"

namespace meldrake {

// Every entry of the open run.COUNTS, in key order.
std::vector<common::FILEDBREC> ReadAllEntries(RunData& run);

// The n entries of entries with the highest counts; equal counts in name
// order.
std::vector<common::FILEDBREC> TopEntries(std::vector<common::FILEDBREC> entries, int n);

// entries on the screen in form, after the form's header line.
void ShowListing(const std::vector<common::FILEDBREC>& entries, common::ListingForm form);

// What the read-only options ask of the open run.COUNTS: the listing on
// the screen, the bulletin (dated run.CURRENTDATE) to its file. A bulletin
// that cannot be created stops the run with its error code.
std::optional<Stop> RunReadOnly(const ExtraOptions& extra, RunData& run);

}  // namespace meldrake

#endif  // ANALYSER_LISTING_H_
