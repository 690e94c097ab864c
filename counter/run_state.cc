/*
 * Fills in the names and the date a run starts from; the other settings keep their initializers in
 * Settings.
 */
#include "counter/run_state.h"

namespace korvanex {

Settings DefaultSettings() {
  Settings s;
  s.DATASETNAME = common::kDefaultDataFile;
  s.INDEXFILENAME = common::kDefaultIndexFile;
  s.REPORTFILENAME = common::kDefaultReportFile;
  s.SYSOPNAME = "Ferrowick";
  s.MATRIXPATH = "OUTBOUND";
  // Sorts before any real date, so by default the date test prunes nothing.
  s.DELETEDATE = "00000000";
  return s;
}

}  // namespace korvanex
