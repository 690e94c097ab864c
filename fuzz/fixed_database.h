// A small count database made once per process by running the counter on a
// fixed log, for the targets that need one to be present.
#ifndef FUZZ_FIXED_DATABASE_H_
#define FUZZ_FIXED_DATABASE_H_

#include <string>

#include "fuzz/harness.h"

namespace kvx_fuzz {

// The log the database is counted from.
const std::string& FixedLog();

// Puts the database's two files (FILENBR.DAT and FILENBR.IDX) into scratch.
void PutFixedDatabase(const Scratch& scratch);

}  // namespace kvx_fuzz

#endif  // FUZZ_FIXED_DATABASE_H_
