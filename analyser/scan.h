// The count database as the analyser reads it, the candidate rule and the
// loop over the scan list.
#ifndef ANALYSER_SCAN_H_
#define ANALYSER_SCAN_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "analyser/params.h"
#include "common/count_record.h"
#include "keyfile/dataset.h"
#include "platform/text_reader.h"
#include "platform/text_writer.h"

namespace meldrake {

// Process-wide, as the engine assumes one caller: the count database, the
// record of the last lookup and the number of candidates found.
extern keyfile::DATASET COUNTS;
extern common::FILEDBREC STATS;
extern std::int32_t DOWNCOUNT;
extern std::int32_t LOGRECS;

// Closes nothing: drops whatever an earlier in-process run left behind and
// zeroes the counters.
void ResetScanState();

// Opens the count database read for lookups. Ends the program with code 1
// when the index file is absent ("Korvanex database missing") or when the
// dataset cannot be opened (one line naming the file). Creates nothing.
// Undoes an interrupted counter run first; says so on the screen.
void RECOVERDB(const RunSettings& settings);
void OPENDB(const RunSettings& settings);

// True when NEWFILENAME (12 characters, upper case, filled) is a
// removal candidate for report date DEADDATE: no entry, also not under the
// ".ARC" name of a ".ZIP", or neither download date after DEADDATE.
// Counts each candidate in DOWNCOUNT.
bool CHECKDOWNLOADS(std::string_view NEWFILENAME, const common::STR8& DEADDATE);

// The key the last CHECKDOWNLOADS found an entry under (its record is in
// STATS), or empty when it found none.
const std::string& LastFoundKey();

// One pass over the scan list: progress on the screen unless quiet, each
// candidate's line to the report. In test mode only lines 1 to 100.
void ScanList(platform::TextReader& list, const RunSettings& settings, platform::TextWriter& report,
              const std::string& current_date);
// The same pass, each candidate's line handed to write instead.
using CandidateWriter = std::function<void(std::string_view line)>;
void ScanList(platform::TextReader& list, const RunSettings& settings,
              const CandidateWriter& write);

}  // namespace meldrake

#endif  // ANALYSER_SCAN_H_
