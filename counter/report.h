// The download report at the end of a run, and the pruning of the count
// database that goes with it.
#ifndef COUNTER_REPORT_H_
#define COUNTER_REPORT_H_

#include <string>

#include "common/count_record.h"

namespace korvanex {

// The report and screen line of one entry, without its count: name, first
// date and the shown last date (blank unless later than "19000000").
std::string EntryText(const common::FILEDBREC& rec);

// Whether an entry survives pruning: its count above MINCOUNT and its keep
// date (last download, or first when none is shown) after deletedate.
bool KeepEntry(const common::FILEDBREC& rec, const common::STR8& deletedate);

// Walks COUNTS in key order, writes each kept entry to the report (and the
// screen unless quiet) and deletes the others. A report that cannot be
// written takes the run-time failure path.
void OUTP(common::STR8 deletedate);

}  // namespace korvanex

#endif  // COUNTER_REPORT_H_
