// What one analyser run reads and counts as it goes. Main makes it; the
// routines that use it take it by reference, beside the settings.
#ifndef ANALYSER_RUN_DATA_H_
#define ANALYSER_RUN_DATA_H_

#include <cstdint>
#include <string>

#include "common/count_record.h"
#include "keyfile/dataset.h"

namespace meldrake {

struct RunData {
  // The count database, opened by OPENDB and only read.
  keyfile::DATASET COUNTS;
  // The entry the last lookup found.
  common::FILEDBREC STATS;
  // The candidates found and the scan-list lines read.
  std::int32_t DOWNCOUNT = 0;
  std::int32_t LOGRECS = 0;
  // Today's date as text, for the headings.
  std::string CURRENTDATE;
  // The key the last CHECKDOWNLOADS found an entry under (its record is in
  // STATS), or empty when it found none.
  std::string found_key;
};

}  // namespace meldrake

#endif  // ANALYSER_RUN_DATA_H_
