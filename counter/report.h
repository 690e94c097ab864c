// The download report at the end of a run, and the pruning of the count
// database that goes with it.
#ifndef COUNTER_REPORT_H_
#define COUNTER_REPORT_H_

#include <cstdint>
#include <string>

#include "common/count_record.h"

namespace korvanex {

struct RunState;
struct Settings;

// The report and screen line of one entry, without its count: name, first
// date and the shown last date (blank unless later than "19000000").
std::string EntryText(const common::FILEDBREC& rec);

// Whether an entry survives pruning: its count above mincount and its keep
// date (last download, or first when none is shown) after deletedate.
bool KeepEntry(const common::FILEDBREC& rec, const common::STR8& deletedate, std::int16_t mincount);

// Walks run.COUNTS in key order, writes each kept entry to the report (and
// the screen unless quiet) and deletes the others, noting them in
// run.pruned. A report that cannot be written takes the run-time failure
// path.
void OUTP(const Settings& settings, RunState& run, common::STR8 deletedate);

}  // namespace korvanex

#endif  // COUNTER_REPORT_H_
