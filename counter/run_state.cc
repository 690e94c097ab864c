#include "counter/run_state.h"

namespace korvanex {

common::FileNameSetting DATASETNAME;
common::FileNameSetting INDEXFILENAME;
common::FileNameSetting REPORTFILENAME;
NAME50 SYSOPNAME;
NAME50 MATRIXPATH;
common::STR8 DELETEDATE;
std::int16_t MINCOUNT = 0;
bool QUIET = false;
bool ZIPSWITCH = false;
bool TESTMODE = false;
bool recount_log = false;
bool use_positions = true;
bool keep_positions = true;

std::string LOGFILENAME;

platform::PString<128> CURRENTDATE;
std::uint16_t CURRENTYEAR = 0;
std::uint16_t CURRENTMONTH = 0;
std::uint16_t CURRENTDAY = 0;
std::uint16_t CURRENTDOW = 0;

std::int32_t LINECOUNT = 0;
std::int32_t DOWNCOUNT = 0;
std::int32_t LOGRECS = 0;
std::int32_t lines_before = 0;
bool SYSOPCALL = false;

void SetDefaultSettings() {
  DATASETNAME = common::kDefaultDataFile;
  INDEXFILENAME = common::kDefaultIndexFile;
  REPORTFILENAME = common::kDefaultReportFile;
  SYSOPNAME = "Ferrowick";
  MATRIXPATH = "OUTBOUND";
  DELETEDATE = "00000000";
  MINCOUNT = 0;
  QUIET = false;
  ZIPSWITCH = false;
  TESTMODE = false;
  recount_log = false;
  use_positions = true;
  keep_positions = true;
}

void ResetRunState() {
  SetDefaultSettings();
  LOGFILENAME.clear();
  CURRENTDATE = "";
  CURRENTYEAR = CURRENTMONTH = CURRENTDAY = CURRENTDOW = 0;
  LINECOUNT = DOWNCOUNT = LOGRECS = lines_before = 0;
  SYSOPCALL = false;
}

}  // namespace korvanex
