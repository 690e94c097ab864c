// The entries a run's pruning deleted, for --pruned=FILE: one line each
// with name, count and first and last date, as CSV, JSON or text columns by
// the file's name.
#ifndef COUNTER_PRUNED_LIST_H_
#define COUNTER_PRUNED_LIST_H_

#include <string>
#include <vector>

#include "common/count_record.h"

namespace korvanex {

// Writes pruned, in the order given, to file: CSV for a name ending in
// ".csv", JSON lines for ".json" (either case), text columns otherwise. A
// file that cannot be written takes the run-time failure path.
void WritePrunedList(const std::string& file, const std::vector<common::FILEDBREC>& pruned);

}  // namespace korvanex

#endif  // COUNTER_PRUNED_LIST_H_
