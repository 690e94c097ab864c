// The count database as the analyser reads it, the candidate rule and the
// loop over the scan list.
#ifndef ANALYSER_SCAN_H_
#define ANALYSER_SCAN_H_

#include <functional>
#include <optional>
#include <string_view>

#include "analyser/params.h"
#include "analyser/run_data.h"
#include "analyser/stop.h"
#include "common/count_record.h"
#include "platform/text_reader.h"
#include "platform/text_writer.h"

namespace meldrake {

// Undoes an interrupted counter run first and says so on the screen; when
// that cannot be done, one line says why and the run stops with code 1.
std::optional<Stop> RecoverInterruptedRun(const RunSettings& settings);

// Opens run.COUNTS read for lookups. Stops the run with code 1 when the
// index file is absent ("Korvanex database missing") or when the dataset
// cannot be opened (one line naming the file). Creates nothing.
std::optional<Stop> OPENDB(const RunSettings& settings, RunData& run);

// True when NEWFILENAME (12 characters, upper case, filled) is a
// removal candidate for report date DEADDATE: no entry, also not under the
// ".ARC" name of a ".ZIP", or neither download date after DEADDATE.
// Counts each candidate in run.DOWNCOUNT; sets run.found_key and, for an
// entry found, run.STATS.
bool CHECKDOWNLOADS(RunData& run, std::string_view NEWFILENAME, const common::STR8& DEADDATE);

// One pass over the scan list: progress on the screen unless quiet, each
// candidate's line to the report. In test mode only lines 1 to 100.
// Lines are counted in run.LOGRECS; the report is headed with
// run.CURRENTDATE.
void ScanList(platform::TextReader& list, const RunSettings& settings, RunData& run,
              platform::TextWriter& report);
// The same pass, each candidate's line handed to write instead.
using CandidateWriter = std::function<void(std::string_view line)>;
void ScanList(platform::TextReader& list, const RunSettings& settings, RunData& run,
              const CandidateWriter& write);

}  // namespace meldrake

#endif  // ANALYSER_SCAN_H_
