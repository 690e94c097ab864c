// The entries a run's pruning deleted, kept for --pruned=FILE: one line each
// with name, count and first and last date, as CSV, JSON or text columns by
// the file's name.
#ifndef COUNTER_PRUNED_LIST_H_
#define COUNTER_PRUNED_LIST_H_

#include <string>

#include "common/count_record.h"

namespace korvanex {

// Forgets the entries of an earlier in-process run.
void BeginPrunedList();

// Pruning deletes rec.
void NotePruned(const common::FILEDBREC& rec);

// Writes the noted entries, in key order, to file: CSV for a name ending in
// ".csv", JSON lines for ".json" (either case), text columns otherwise. A
// file that cannot be written takes the run-time failure path.
void WritePrunedList(const std::string& file);

}  // namespace korvanex

#endif  // COUNTER_PRUNED_LIST_H_
